#include "toolkit/scroll.h"

#include <imgui.h>

#include <algorithm>
#include <utility>

#include "toolkit/draw_util.h"
#include "toolkit/frame.h"
#include "toolkit/mainthread.h"
#include "toolkit/theme.h"

namespace toolkit {

Scroll::Scroll(WidgetPtr content) : content_(std::move(content)) {}

void Scroll::SetContent(WidgetPtr content) {
    content_ = std::move(content);
    RequestRedraw();
}

void Scroll::ScrollToTop() {
    pendingScroll_ = -1;
    RequestRedraw();
}

void Scroll::ScrollToBottom() {
    pendingScroll_ = 1;
    RequestRedraw();
}

void Scroll::ScrollIntoView(const Rect& area) {
    const float margin = theme::Padding();
    if (area.Y + area.Height > view_.Y + view_.Height) {
        // Its bottom comes into view, unless that would hide its top.
        pendingDelta_ = std::min(area.Y + area.Height + margin - (view_.Y + view_.Height), area.Y - margin - view_.Y);
    } else if (area.Y < view_.Y) {
        pendingDelta_ = area.Y - margin - view_.Y;
    }
    RequestRedraw();
}

Size Scroll::MinSize() {
    Size inner = content_ && content_->Visible() ? content_->MinSize() : Size{};
    return {inner.Width + theme::ScrollbarSize(), std::min(inner.Height, 32 * theme::Scale())};
}

void Scroll::Draw(const Rect& area) {
    ImGui::PushID(this);
    ImGui::SetCursorScreenPos(detail::MinOf(area));
    ImGui::BeginChild("scroll", detail::ToImVec(area.GetSize()), false, ImGuiWindowFlags_NoSavedSettings);
    view_ = area;
    if (pendingDelta_ != 0) ImGui::SetScrollY(ImGui::GetScrollY() + pendingDelta_);
    pendingDelta_ = 0;
    detail::FrameContext* frame = detail::CurrentFrame();
    Scroll* outer = frame ? std::exchange(frame->scroll, this) : nullptr;
    if (content_ && content_->Visible()) {
        Size inner = content_->MinSize();
        const bool overflow = inner.Height > area.Height;
        // Only up and down scroll: content wider than the view is laid out at the view's width
        // (squeezed), never cut off at the right where nothing could bring it back.
        const float width = area.Width - (overflow ? theme::ScrollbarSize() : 0);
        const float height = std::max(inner.Height, area.Height);
        const ImVec2 origin = ImGui::GetCursorScreenPos();  // already moved by the scroll offset
        content_->Render({origin.x, origin.y, width, height});
        ImGui::SetCursorScreenPos(origin);
        ImGui::Dummy(ImVec2(width, height));  // the extent the scrollbar follows
    }
    if (frame) frame->scroll = outer;
    if (pendingScroll_ < 0) ImGui::SetScrollY(0);
    if (pendingScroll_ > 0) ImGui::SetScrollHereY(1.0f);
    pendingScroll_ = 0;
    ImGui::EndChild();
    ImGui::PopID();
}

std::shared_ptr<Scroll> NewVScroll(WidgetPtr content) { return std::make_shared<Scroll>(std::move(content)); }

}  // namespace toolkit
