// Rich text rendered from Markdown: headings, paragraphs with bold, emphasis, code and links,
// lists, code blocks, quotes and rules. Without wrapping every paragraph is one line; with
// wrapping lines break at spaces to fit the width.
#pragma once

#include <string>
#include <vector>

#include "toolkit/widget.h"

namespace toolkit {

struct RichSegment {
    std::string Text;
    bool Bold = false;
    bool Italic = false;
    bool Code = false;
    std::string URL;  // a link when not empty
};

struct RichBlock {
    enum class Kind { Paragraph, Heading, ListItem, CodeBlock, Quote, Rule };
    Kind BlockKind = Kind::Paragraph;
    int Level = 0;       // heading level 1-6
    int Indent = 0;      // list nesting depth
    std::string Bullet;  // "•" or "3." for list items
    std::vector<RichSegment> Segments;

    std::string PlainText() const;
};

// Parses Markdown (CommonMark with tables and strike-through off; raw HTML is shown as text).
std::vector<RichBlock> ParseMarkdown(const std::string& markdown);

class RichText : public Widget {
public:
    explicit RichText(std::vector<RichBlock> blocks);

    const std::vector<RichBlock>& Blocks() const { return blocks_; }
    void SetBlocks(std::vector<RichBlock> blocks);
    void ParseMarkdownText(const std::string& markdown);
    // Breaks lines to fit; the minimum width then becomes a reading width, not the longest line.
    void SetWrapping(bool wrapping);

    Size MinSize() override;
    void Draw(const Rect& area) override;

private:
    struct Run {
        Rect Area;
        std::string Text;
        bool Bold = false;
        float Size = 0;
        bool Code = false;
        bool Muted = false;
        std::string URL;
    };
    struct Laid {
        float width = -1;
        Size size;
        std::vector<Run> runs;
        std::vector<std::pair<Rect, std::string>> blocks;  // area and plain text per block
    };
    const Laid& layout(float width);

    std::vector<RichBlock> blocks_;
    bool wrapping_ = false;
    Laid laid_;
};

std::shared_ptr<RichText> NewRichTextFromMarkdown(const std::string& markdown);

}  // namespace toolkit
