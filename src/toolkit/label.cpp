#include "toolkit/label.h"

#include <string_view>

#include "toolkit/draw_util.h"
#include "toolkit/frame.h"
#include "toolkit/mainthread.h"
#include "toolkit/theme.h"

namespace toolkit {
namespace {
float labelPaddingX() { return 4 * theme::Scale(); }
float labelPaddingY() { return 6 * theme::Scale(); }
}  // namespace

Label::Label(std::string text) : text_(std::move(text)) {}

void Label::SetText(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    RequestRedraw();
}

void Label::SetBold(bool bold) {
    style_.Bold = bold;
    RequestRedraw();
}

void Label::SetTextSize(float size) {
    style_.Size = size;
    RequestRedraw();
}

void Label::SetColor(ImU32 color) {
    color_ = color;
    RequestRedraw();
}

void Label::SetAlignment(Alignment alignment) {
    alignment_ = alignment;
    RequestRedraw();
}

Size Label::MinSize() {
    Size text = fonts::Measure(text_, style_);
    return {text.Width + 2 * labelPaddingX(), text.Height + 2 * labelPaddingY()};
}

void Label::Draw(const Rect& area) {
    const ImU32 color = color_.value_or(theme::Foreground());
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float lineHeight = fonts::LineHeight(style_);
    const Size whole = fonts::Measure(text_, style_);
    float y = area.Y + std::max(labelPaddingY(), (area.Height - whole.Height) / 2);
    std::string_view rest = text_;
    while (true) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        const float width = fonts::Measure(line, style_).Width;
        float x = area.X + labelPaddingX();
        if (alignment_ == Alignment::Center) x = area.X + (area.Width - width) / 2;
        if (alignment_ == Alignment::Trailing) x = area.X + area.Width - labelPaddingX() - width;
        detail::DrawText(list, {x, y}, line, style_, color);
        y += lineHeight;
        if (end == std::string_view::npos) break;
        rest = rest.substr(end + 1);
    }
    detail::RecordHit(this, "label", text_, area, true);
}

std::shared_ptr<Label> NewLabel(std::string text) { return std::make_shared<Label>(std::move(text)); }

std::shared_ptr<Label> NewLabelWithStyle(std::string text, Alignment alignment, TextStyle style) {
    auto label = std::make_shared<Label>(std::move(text));
    label->SetAlignment(alignment);
    label->SetBold(style.Bold);
    label->SetTextSize(style.Size);
    return label;
}

}  // namespace toolkit
