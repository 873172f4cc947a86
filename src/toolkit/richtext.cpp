/*
 * Turns Markdown into styled blocks and shows them as wrapped text with clickable links. md4c
 * calls the enter, leave and text callbacks in document order, and they share one Parser that
 * tracks open spans, lists and the block being filled. RichText::layout then breaks the blocks
 * into positioned runs, relative to the widget's corner, and caches them for a single width. Draw
 * paints those runs at the area's position, and MinSize uses the same layout to measure. Whatever
 * changes the blocks or the wrapping must reset laid_, as the cache check compares only the width.
 */
#include "toolkit/richtext.h"

#include <imgui.h>
#include <md4c.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "toolkit/app.h"
#include "toolkit/draw_util.h"
#include "toolkit/fonts.h"
#include "toolkit/frame.h"
#include "toolkit/mainthread.h"
#include "toolkit/theme.h"

namespace toolkit {
namespace {

// Text sizes (window units) of the heading levels.
float headingSize(int level) {
    // Levels from 4 down share the body size of 14, so only bold type and the tighter line height
    // set them apart.
    switch (level) {
        case 1:
            return 24;
        case 2:
            return 20;
        case 3:
            return 16;
        default:
            return 14;
    }
}

struct Parser {
    std::vector<RichBlock> blocks;
    // Depths rather than flags, so leaving an inner span does not end an outer one of the same
    // kind.
    int bold = 0, italic = 0, code = 0;
    std::vector<std::string> links;
    int listDepth = 0;
    struct ListState {
        bool ordered;
        unsigned next;
    };
    // One entry per open list, innermost last; the count gives an item's indent, and each ordered
    // list keeps its own next number while a nested one is open.
    std::vector<ListState> lists;
    bool inQuote = false;
    bool inCodeBlock = false;
    bool blockOpen = false;

    // Blocks open lazily: a callback ends a block by clearing blockOpen, and the next call here
    // starts another. Callers that want a different kind overwrite BlockKind afterwards. The
    // reference is valid only until the next block is pushed.
    RichBlock& current() {
        if (!blockOpen) {
            blocks.push_back({});
            blocks.back().BlockKind = inQuote ? RichBlock::Kind::Quote : RichBlock::Kind::Paragraph;
            blockOpen = true;
        }
        return blocks.back();
    }

    void append(std::string_view text) {
        RichBlock& block = current();
        const bool isBold = bold > 0 || block.BlockKind == RichBlock::Kind::Heading;
        const std::string url = links.empty() ? std::string() : links.back();
        if (!block.Segments.empty()) {
            RichSegment& last = block.Segments.back();
            // md4c delivers text in pieces, for example around entities. Outside code blocks, "a
            // &amp; b" arrives in three calls and becomes one segment, "a & b", because the style
            // and link match.
            if (last.Bold == isBold && last.Italic == (italic > 0) && last.Code == (code > 0) && last.URL == url) {
                last.Text.append(text);
                return;
            }
        }
        RichSegment segment;
        segment.Text = std::string(text);
        segment.Bold = isBold;
        segment.Italic = italic > 0;
        segment.Code = code > 0 || inCodeBlock;
        segment.URL = url;
        block.Segments.push_back(std::move(segment));
    }
};

std::string entityText(std::string_view entity) {
    if (entity == "&amp;") return "&";
    if (entity == "&lt;") return "<";
    if (entity == "&gt;") return ">";
    if (entity == "&quot;") return "\"";
    if (entity == "&apos;") return "'";
    if (entity == "&nbsp;") return " ";
    if (entity.size() > 3 && entity[1] == '#') {
        const bool hex = entity[2] == 'x' || entity[2] == 'X';
        // Strips "&#" or "&#x" and the final ";". "&#x41;" has 6 characters, so 2 are taken from
        // position 3: "41", read as hex, is 65, the letter A.
        const std::string digits(entity.substr(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)));
        const unsigned long cp = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
        std::string out;
        // Zero and values beyond the Unicode range have no character to show, so the entity stays
        // as written.
        if (cp == 0 || cp > 0x10FFFF) return std::string(entity);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // UTF-8 in three bytes. For 0x20AC, the euro sign, the bytes are 0xE2, 0x82 and 0xAC.
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return out;
    }
    return std::string(entity);
}

// Returns 0 throughout, as the other callbacks do, because md4c stops parsing on any other value.
int enterBlock(MD_BLOCKTYPE type, void* detail, void* user) {
    auto* p = static_cast<Parser*>(user);
    switch (type) {
        case MD_BLOCK_H: {
            p->blockOpen = false;
            RichBlock& block = p->current();
            block.BlockKind = RichBlock::Kind::Heading;
            block.Level = static_cast<int>(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
            break;
        }
        case MD_BLOCK_P:
            // A paragraph inside a list item continues the item's block.
            if (p->blockOpen && !p->blocks.empty() && p->blocks.back().BlockKind == RichBlock::Kind::ListItem &&
                p->blocks.back().Segments.empty()) {
                break;
            }
            // Only the old block is closed here; the new one is created by the first text, and
            // becomes a quote if inQuote is set.
            p->blockOpen = false;
            break;
        case MD_BLOCK_UL:
            p->lists.push_back({false, 0});
            break;
        case MD_BLOCK_OL:
            p->lists.push_back({true, static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start});
            break;
        case MD_BLOCK_LI: {
            p->blockOpen = false;
            RichBlock& block = p->current();
            block.BlockKind = RichBlock::Kind::ListItem;
            block.Indent = static_cast<int>(p->lists.size());
            if (!p->lists.empty() && p->lists.back().ordered) {
                // A list starting at 3 gives "3.", then "4.": the number is used first and
                // advanced afterwards.
                block.Bullet = std::to_string(p->lists.back().next++) + ".";
            } else {
                block.Bullet = "\xE2\x80\xA2";  // bullet
            }
            break;
        }
        case MD_BLOCK_QUOTE:
            p->inQuote = true;
            p->blockOpen = false;
            break;
        case MD_BLOCK_CODE: {
            p->blockOpen = false;
            p->inCodeBlock = true;
            p->current().BlockKind = RichBlock::Kind::CodeBlock;
            break;
        }
        case MD_BLOCK_HR: {
            p->blockOpen = false;
            p->current().BlockKind = RichBlock::Kind::Rule;
            // Closed at once, so that text which follows cannot land in the rule's block.
            p->blockOpen = false;
            break;
        }
        default:
            break;
    }
    return 0;
}

int leaveBlock(MD_BLOCKTYPE type, void*, void* user) {
    auto* p = static_cast<Parser*>(user);
    switch (type) {
        case MD_BLOCK_H:
        case MD_BLOCK_P:
        case MD_BLOCK_LI:
            p->blockOpen = false;
            break;
        case MD_BLOCK_CODE:
            // A newline left at the end of the last segment would make layout add an empty line at
            // the bottom of the code block.
            if (!p->blocks.empty() && !p->blocks.back().Segments.empty()) {
                std::string& text = p->blocks.back().Segments.back().Text;
                while (!text.empty() && text.back() == '\n') text.pop_back();
            }
            p->inCodeBlock = false;
            p->blockOpen = false;
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
            if (!p->lists.empty()) p->lists.pop_back();
            // Text of an outer item that follows a nested list therefore starts a new block
            // instead of joining the last nested item.
            p->blockOpen = false;
            break;
        case MD_BLOCK_QUOTE:
            p->inQuote = false;
            p->blockOpen = false;
            break;
        default:
            break;
    }
    return 0;
}

int enterSpan(MD_SPANTYPE type, void* detail, void* user) {
    auto* p = static_cast<Parser*>(user);
    switch (type) {
        case MD_SPAN_STRONG:
            ++p->bold;
            break;
        case MD_SPAN_EM:
            ++p->italic;
            break;
        case MD_SPAN_CODE:
            ++p->code;
            break;
        case MD_SPAN_A: {
            auto* a = static_cast<MD_SPAN_A_DETAIL*>(detail);
            // Copied into a string of its own, since href points at memory that md4c manages.
            // append takes the innermost link.
            p->links.emplace_back(a->href.text, a->href.size);
            break;
        }
        default:
            break;
    }
    return 0;
}

int leaveSpan(MD_SPANTYPE type, void*, void* user) {
    auto* p = static_cast<Parser*>(user);
    switch (type) {
        case MD_SPAN_STRONG:
            --p->bold;
            break;
        case MD_SPAN_EM:
            --p->italic;
            break;
        case MD_SPAN_CODE:
            --p->code;
            break;
        case MD_SPAN_A:
            if (!p->links.empty()) p->links.pop_back();
            break;
        default:
            break;
    }
    return 0;
}

int onText(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* user) {
    auto* p = static_cast<Parser*>(user);
    std::string_view view(text, size);
    switch (type) {
        case MD_TEXT_BR:
            // layout treats this newline as a forced line break. A soft break becomes a space
            // instead, leaving the wrapping to the width.
            p->append("\n");
            break;
        case MD_TEXT_SOFTBR:
            p->append(" ");
            break;
        case MD_TEXT_NULLCHAR:
            p->append("\xEF\xBF\xBD");
            break;
        case MD_TEXT_ENTITY:
            p->append(entityText(view));
            break;
        default:
            p->append(view);
            break;
    }
    return 0;
}

}  // namespace

std::string RichBlock::PlainText() const {
    std::string text;
    for (const auto& segment : Segments) text += segment.Text;
    return text;
}

std::vector<RichBlock> ParseMarkdown(const std::string& markdown) {
    Parser parser;
    MD_PARSER md{};
    // Raw HTML is treated as ordinary text, and bare web addresses become links without any
    // Markdown around them.
    md.flags = MD_FLAG_NOHTML | MD_FLAG_PERMISSIVEURLAUTOLINKS;
    md.enter_block = enterBlock;
    md.leave_block = leaveBlock;
    md.enter_span = enterSpan;
    md.leave_span = leaveSpan;
    md.text = onText;
    md_parse(markdown.data(), static_cast<MD_SIZE>(markdown.size()), &md, &parser);
    std::erase_if(parser.blocks, [](const RichBlock& b) {
        // Rules and list items stay even without text, because layout still gives them a line or a
        // bullet.
        return b.BlockKind != RichBlock::Kind::Rule && b.Segments.empty() && b.BlockKind != RichBlock::Kind::ListItem;
    });
    return parser.blocks;
}

RichText::RichText(std::vector<RichBlock> blocks) : blocks_(std::move(blocks)) {}

void RichText::SetBlocks(std::vector<RichBlock> blocks) {
    blocks_ = std::move(blocks);
    laid_ = {};
    RequestRedraw();
}

void RichText::ParseMarkdownText(const std::string& markdown) { SetBlocks(ParseMarkdown(markdown)); }

void RichText::SetWrapping(bool wrapping) {
    wrapping_ = wrapping;
    laid_ = {};
    RequestRedraw();
}

// Returns the cached layout, rebuilding it when the width differs. The reference is to laid_
// itself, so a later call with another width overwrites what an earlier caller holds.
const RichText::Laid& RichText::layout(float width) {
    if (laid_.width == width) return laid_;
    laid_ = {};
    laid_.width = width;
    const float s = theme::Scale();
    const float pad = 4 * s;
    const float blockGap = 6 * s;
    const float indentStep = 18 * s;
    // Without wrapping the limit is so large that no word reaches it.
    const float limit = wrapping_ ? std::max(1.0f, width - 2 * pad) : 1e30f;
    float y = pad;
    float widest = 0;

    for (const auto& block : blocks_) {
        const bool heading = block.BlockKind == RichBlock::Kind::Heading;
        const float size = heading ? headingSize(block.Level) : 14;
        const float lineHeight = fonts::LineHeight({false, size}) * (heading ? 1.15f : 1.25f);
        float left = pad;
        if (block.BlockKind == RichBlock::Kind::ListItem) {
            // Indent is 1 for an outermost item. At scale 1 its bullet is at 4 and its text at 22;
            // one level deeper they are at 22 and 40.
            left += indentStep * static_cast<float>(std::max(0, block.Indent - 1));
            Run bullet;
            bullet.Text = block.Bullet;
            bullet.Size = size;
            const Size m = fonts::Measure(block.Bullet, {false, size});
            bullet.Area = {left, y, m.Width, lineHeight};
            laid_.runs.push_back(bullet);
            left += indentStep;
        }
        if (block.BlockKind == RichBlock::Kind::Quote || block.BlockKind == RichBlock::Kind::CodeBlock) left += 10 * s;
        const float blockTop = y;
        if (block.BlockKind == RichBlock::Kind::Rule) {
            Run rule;
            rule.Area = {pad, y + lineHeight / 2, 0, 1};
            // A marker rather than text: Draw compares it to paint a line, and the merge check
            // below refuses to append to it. The width stays 0 because the line is stretched to
            // the widget's width when drawn.
            rule.Text = "\x01rule";
            laid_.runs.push_back(rule);
            y += lineHeight + blockGap;
            laid_.blocks.push_back({Rect{pad, blockTop, 0, lineHeight}, ""});
            continue;
        }
        float x = left;
        float lineWidest = left;
        auto newLine = [&] {
            y += lineHeight;
            x = left;
        };
        for (const auto& segment : block.Segments) {
            const TextStyle style{segment.Bold || heading, size};
            // Words with their following spaces; line breaks force a new line.
            size_t at = 0;
            const std::string& text = segment.Text;
            while (at < text.size()) {
                if (text[at] == '\n') {
                    newLine();
                    ++at;
                    continue;
                }
                size_t end = at;
                const bool preformatted = block.BlockKind == RichBlock::Kind::CodeBlock;
                if (preformatted) {
                    // A code line is taken whole, so its inner and leading spaces survive.
                    end = text.find('\n', at);
                    if (end == std::string::npos) end = text.size();
                } else {
                    while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
                    while (end < text.size() && text[end] == ' ') ++end;
                }
                std::string word = text.substr(at, end - at);
                at = end;
                std::string trimmed = word;
                while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
                // Trailing spaces are left out of the fit test, so a word that just fits is not
                // pushed down by the space after it.
                const float visible = fonts::Measure(trimmed, style).Width;
                // The test on x keeps a word wider than the whole line where it is, instead of
                // leaving an empty line above it.
                if (x > left && x + visible > pad + limit) newLine();
                if (x == left && !preformatted) {
                    // No leading spaces at the start of a wrapped line.
                    size_t first = word.find_first_not_of(' ');
                    // A segment can begin with a space, such as the text after a bold word, and
                    // then yields a piece made only of spaces. At the start of a line that piece
                    // is dropped.
                    if (first == std::string::npos) continue;
                    word = word.substr(first);
                }
                Run run;
                run.Text = word;
                run.Bold = style.Bold;
                run.Size = size;
                run.Code = segment.Code;
                // Italic is shown by the quieter colour used for quotes; the text style set here
                // carries only weight and size.
                run.Muted = block.BlockKind == RichBlock::Kind::Quote || segment.Italic;
                run.URL = segment.URL;
                const float w = fonts::Measure(word, style).Width;
                // Merge with the previous run when it continues it on the same line.
                if (!laid_.runs.empty()) {
                    Run& last = laid_.runs.back();
                    // Only a run that ends exactly where this one begins, with the same look and
                    // link, is extended. This keeps a link's words on one line together as a
                    // single click area and underline.
                    if (last.Area.Y == y && last.Bold == run.Bold && last.Size == run.Size && last.Code == run.Code &&
                        last.Muted == run.Muted && last.URL == run.URL && last.Area.X + last.Area.Width == x &&
                        last.Text.rfind("\x01", 0) != 0) {
                        last.Text += word;
                        last.Area.Width += w;
                        x += w;
                        lineWidest = std::max(lineWidest, x);
                        continue;
                    }
                }
                run.Area = {x, y, w, lineHeight};
                laid_.runs.push_back(std::move(run));
                x += w;
                lineWidest = std::max(lineWidest, x);
            }
        }
        // newLine only runs between lines, so the height of the last one is added here.
        y += lineHeight;
        widest = std::max(widest, lineWidest);
        laid_.blocks.push_back({Rect{pad, blockTop, lineWidest - pad, y - blockTop}, block.PlainText()});
        y += blockGap;
    }
    if (!blocks_.empty()) y -= blockGap;
    // Rounded up so that laying out again at this width does not wrap. At scale 1, a right edge of
    // 100.4 plus 4 becomes 105, and the new limit of 97 lets text reach 101.
    laid_.size = {std::ceil(widest + pad), std::ceil(y + pad)};
    return laid_;
}

Size RichText::MinSize() {
    if (!wrapping_) return layout(1e30f).size;
    // Wrapped: a comfortable reading width, or less when the text is narrower.
    const float natural = layout(1e30f).size.Width;
    const float reading = std::min(natural, 480 * theme::Scale());
    // The natural width was copied out first, because this call replaces the cached layout it came
    // from.
    return {reading, layout(reading).size.Height};
}

void RichText::Draw(const Rect& area) {
    // An unwrapped text uses the same huge width as MinSize, so both share one cached layout.
    const Laid& laid = layout(wrapping_ ? area.Width : 1e30f);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float s = theme::Scale();
    ImGui::PushID(this);
    int linkIndex = 0;
    for (const auto& run : laid.runs) {
        const Rect at{area.X + run.Area.X, area.Y + run.Area.Y, run.Area.Width, run.Area.Height};
        if (run.Text == "\x01rule") {
            // run.Area.X is the padding, used here as the inset on both sides.
            list->AddRectFilled(ImVec2(area.X + run.Area.X, at.Y), ImVec2(area.X + area.Width - run.Area.X, at.Y + s),
                                theme::SeparatorColor());
            continue;
        }
        const TextStyle style{run.Bold, run.Size};
        const float textY = at.Y + (at.Height - fonts::LineHeight(style)) / 2;
        if (run.Code) {
            list->AddRectFilled(ImVec2(at.X - 2 * s, textY - 1 * s),
                                ImVec2(at.X + at.Width + 2 * s, textY + fonts::LineHeight(style) + 1 * s),
                                theme::InputBackground(), 3 * s);
        }
        ImU32 color = run.Muted ? theme::PlaceholderColor() : theme::Foreground();
        if (!run.URL.empty()) {
            color = theme::HyperlinkColor();
            // A wrapped link has one run per line, and links all use the name "link", so each run
            // needs its own number to be a distinct click area.
            ImGui::PushID(linkIndex++);
            bool hovered = false;
            if (detail::ClickArea("link", at, &hovered)) {
                std::string url = run.URL;
                // The address is captured by value, because the runs may be rebuilt before the
                // deferred call happens.
                detail::Defer([url] { OpenURL(url); });
            }
            if (hovered) {
                ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
                list->AddLine(ImVec2(at.X, textY + fonts::LineHeight(style)),
                              ImVec2(at.X + at.Width, textY + fonts::LineHeight(style)), color);
            }
            ImGui::PopID();
            detail::RecordHit(this, "hyperlink", run.Text, at, true);
        }
        detail::DrawText(list, {at.X, textY}, run.Text, style, color);
    }
    ImGui::PopID();
    // Each block is also recorded whole with its plain text, since its runs are split by line and
    // style.
    for (const auto& [rect, text] : laid.blocks) {
        detail::RecordHit(this, "richtext", text, Rect{area.X + rect.X, area.Y + rect.Y, rect.Width, rect.Height},
                          true);
    }
}

std::shared_ptr<RichText> NewRichTextFromMarkdown(const std::string& markdown) {
    return std::make_shared<RichText>(ParseMarkdown(markdown));
}

}  // namespace toolkit
