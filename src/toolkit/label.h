// A text; line breaks make several lines.
#pragma once

#include <imgui.h>

#include <optional>
#include <string>

#include "toolkit/fonts.h"
#include "toolkit/widget.h"

namespace toolkit {

enum class Alignment { Leading, Center, Trailing };

class Label : public Widget {
public:
    explicit Label(std::string text = {});

    const std::string& Text() const { return text_; }
    void SetText(std::string text);

    void SetBold(bool bold);
    // Text size in window units (0 = the theme's size).
    void SetTextSize(float size);
    void SetColor(ImU32 color);
    void SetAlignment(Alignment alignment);
    // A single-line text that may be cut with "…" when its row is too narrow; the whole text
    // then shows as a tooltip and is what the label reports as its text.
    void SetCut(bool cut);
    const TextStyle& Style() const { return style_; }

    Size MinSize() override;
    void Draw(const Rect& area) override;
    float ShrinkableWidth() override;

private:
    void drawCut(ImDrawList* list, const Rect& area, ImU32 color);

    std::string text_;
    TextStyle style_;
    std::optional<ImU32> color_;
    Alignment alignment_ = Alignment::Leading;
    bool cut_ = false;
};

std::shared_ptr<Label> NewLabel(std::string text);
std::shared_ptr<Label> NewLabelWithStyle(std::string text, Alignment alignment, TextStyle style);

}  // namespace toolkit
