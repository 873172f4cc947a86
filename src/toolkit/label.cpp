/*
 * Measures and draws text through the fonts module on each call, so no measured size is cached and
 * a setter just stores its value and asks for a new frame. MinSize and Draw share the padding
 * helpers, which keeps the minimum size in step with what is drawn. A label set to be cut passes
 * from Draw to drawCut once its text is wider than the area inside the padding, and
 * ShrinkableWidth tells how far below its minimum width it may be squeezed.
 */
#include "toolkit/label.h"

#include <algorithm>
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
    // Setting the same text again costs no frame and no NoteChanged call.
    if (text == text_) return;
    text_ = std::move(text);
    RequestRedraw();
    NoteChanged();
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

void Label::SetCut(bool cut) {
    cut_ = cut;
    RequestRedraw();
}

// What can be given up is the minimum width less a padded ellipsis: with padding 4 a side, text
// 100 wide and an ellipsis 10 wide, 108 - 18 = 90. A text narrower than the ellipsis would give a
// negative result, hence the clamp to 0.
float Label::ShrinkableWidth() {
    if (!cut_ || text_.empty()) return 0;
    const float floor = fonts::Measure(detail::kEllipsis, style_).Width + 2 * labelPaddingX();
    return std::max(0.0f, MinSize().Width - floor);
}

Size Label::MinSize() {
    Size text = fonts::Measure(text_, style_);
    return {text.Width + 2 * labelPaddingX(), text.Height + 2 * labelPaddingY()};
}

void Label::Draw(const Rect& area) {
    const ImU32 color = color_ ? theme::Follow(*color_) : theme::Foreground();
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (cut_ && fonts::Measure(text_, style_).Width > area.Width - 2 * labelPaddingX()) {
        drawCut(list, area, color);
        return;
    }
    const float lineHeight = fonts::LineHeight(style_);
    const Size whole = fonts::Measure(text_, style_);
    // Centres the whole block of lines, but never starts above the top padding: at scale 1, text
    // 20 high starts 10 down in an area 40 high, and 6 down (not 2) in one 24 high.
    float y = area.Y + std::max(labelPaddingY(), (area.Height - whole.Height) / 2);
    std::string_view rest = text_;
    while (true) {
        const size_t end = rest.find('\n');
        // On the last line `end` is npos, which makes substr take all that remains. An empty text
        // still passes through once, so its hit is recorded too.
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

void Label::drawCut(ImDrawList* list, const Rect& area, ImU32 color) {
    const std::string shown = detail::FitText(text_, style_, std::max(0.0f, area.Width - 2 * labelPaddingX()));
    const Size size = fonts::Measure(shown, style_);
    float x = area.X + labelPaddingX();
    if (alignment_ == Alignment::Center) x = area.X + (area.Width - size.Width) / 2;
    const float y = area.Y + std::max(labelPaddingY(), (area.Height - size.Height) / 2);
    ImGui::PushClipRect(detail::MinOf(area), detail::MaxOf(area), true);
    detail::DrawText(list, {x, y}, shown, style_, color);
    ImGui::PopClipRect();
    detail::RecordHit(this, "label", text_, area, true);
    const detail::FrameContext* frame = detail::CurrentFrame();
    if (frame && frame->blocked) return;
    if (!ImGui::IsWindowHovered() || !ImGui::IsMouseHoveringRect(detail::MinOf(area), detail::MaxOf(area))) return;
    ImGui::BeginTooltip();
    // Wraps the tooltip at 40 times the font size, 640 pixels for a 16 pixel font, so a long text
    // grows downwards instead of across the screen.
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 40);
    ImGui::TextUnformatted(text_.c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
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
