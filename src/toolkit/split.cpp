/*
 * Lays out two widgets along one axis with a draggable divider between them. The stored offset is
 * a wished share of the room left after the divider, and Draw fits it to the sides' minimum sizes
 * anew each frame. Draw renders both sides first, then handles the divider, so a drag changes the
 * offset for the next frame's layout.
 */
#include "toolkit/split.h"

#include <imgui.h>

#include <algorithm>

#include "toolkit/draw_util.h"
#include "toolkit/mainthread.h"
#include "toolkit/theme.h"

namespace toolkit {
namespace {
float dividerThickness() { return 8 * theme::Scale(); }

// A missing or hidden side asks for no room, but Draw still gives it its share by the offset.
Size minOf(const WidgetPtr& w) { return w && w->Visible() ? w->MinSize() : Size{}; }
}  // namespace

Split::Split(bool horizontal, WidgetPtr leading, WidgetPtr trailing)
    : horizontal_(horizontal), leading_(std::move(leading)), trailing_(std::move(trailing)) {}

void Split::SetOffset(float offset) {
    // Limits the share itself; the sides' minimums are applied in Draw, so Offset() can differ
    // from the share on screen.
    offset_ = std::clamp(offset, 0.0f, 1.0f);
    RequestRedraw();
}

void Split::SetLeading(WidgetPtr leading) {
    leading_ = std::move(leading);
    RequestRedraw();
}

void Split::SetTrailing(WidgetPtr trailing) {
    trailing_ = std::move(trailing);
    RequestRedraw();
}

Size Split::MinSize() {
    Size a = minOf(leading_), b = minOf(trailing_);
    if (horizontal_) return {a.Width + b.Width + dividerThickness(), std::max(a.Height, b.Height)};
    return {std::max(a.Width, b.Width), a.Height + b.Height + dividerThickness()};
}

void Split::Draw(const Rect& area) {
    const float divider = dividerThickness();
    const float length = horizontal_ ? area.Width : area.Height;
    const float room = std::max(0.0f, length - divider);
    const Size a = minOf(leading_), b = minOf(trailing_);
    const float leadMin = horizontal_ ? a.Width : a.Height;
    const float trailMin = horizontal_ ? b.Width : b.Height;
    float lead = room * offset_;
    // The order decides who yields when both minimums do not fit: the leading one is applied later
    // and wins. With room 100, offset 0.5 and minimums 70 and 50, lead goes 50, 50, 70 and the
    // trailing side gets 30. The last clamp keeps both lengths from going negative.
    lead = std::min(lead, room - trailMin);
    lead = std::max(lead, leadMin);
    lead = std::clamp(lead, 0.0f, room);

    Rect first, handle, second;
    if (horizontal_) {
        first = {area.X, area.Y, lead, area.Height};
        handle = {area.X + lead, area.Y, divider, area.Height};
        second = {area.X + lead + divider, area.Y, room - lead, area.Height};
    } else {
        first = {area.X, area.Y, area.Width, lead};
        handle = {area.X, area.Y + lead, area.Width, divider};
        second = {area.X, area.Y + lead + divider, area.Width, room - lead};
    }
    if (leading_) leading_->Render(first);
    if (trailing_) trailing_->Render(second);

    ImGui::PushID(this);
    bool hovered = false;
    detail::ClickArea("divider", handle, &hovered);
    // Asks about the item submitted last, so it must directly follow ClickArea.
    const bool dragging = ImGui::IsItemActive();
    if (dragging && room > 0) {
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        // Half the divider is taken off so that its middle sits under the pointer. With area.X
        // 100, divider 8 and room 400, a mouse at 304 gives 200, an offset of 0.5.
        const float at = horizontal_ ? mouse.x - area.X - divider / 2 : mouse.y - area.Y - divider / 2;
        offset_ = std::clamp(at / room, 0.0f, 1.0f);
    }
    if (hovered || dragging) ImGui::SetMouseCursor(horizontal_ ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
    ImGui::PopID();

    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImU32 color = (hovered || dragging) ? theme::HoverColor() : theme::SeparatorColor();
    const float s = theme::Scale();
    if (horizontal_) {
        const float x = handle.X + divider / 2;
        list->AddLine(ImVec2(x, handle.Y), ImVec2(x, handle.Y + handle.Height), color, std::max(1.0f, s));
    } else {
        const float y = handle.Y + divider / 2;
        list->AddLine(ImVec2(handle.X, y), ImVec2(handle.X + handle.Width, y), color, std::max(1.0f, s));
    }
}

std::shared_ptr<Split> NewHSplit(WidgetPtr leading, WidgetPtr trailing) {
    return std::make_shared<Split>(true, std::move(leading), std::move(trailing));
}

std::shared_ptr<Split> NewVSplit(WidgetPtr leading, WidgetPtr trailing) {
    return std::make_shared<Split>(false, std::move(leading), std::move(trailing));
}

}  // namespace toolkit
