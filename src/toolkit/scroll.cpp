#include "toolkit/scroll.h"

#include <imgui.h>

#include <algorithm>

#include "toolkit/draw_util.h"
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

Size Scroll::MinSize() {
    Size inner = content_ && content_->Visible() ? content_->MinSize() : Size{};
    return {inner.Width + theme::ScrollbarSize(), std::min(inner.Height, 32 * theme::Scale())};
}

void Scroll::Draw(const Rect& area) {
    ImGui::PushID(this);
    ImGui::SetCursorScreenPos(detail::MinOf(area));
    ImGui::BeginChild("scroll", detail::ToImVec(area.GetSize()), false, ImGuiWindowFlags_NoSavedSettings);
    if (content_ && content_->Visible()) {
        Size inner = content_->MinSize();
        const bool overflow = inner.Height > area.Height;
        const float width = std::max(inner.Width, area.Width - (overflow ? theme::ScrollbarSize() : 0));
        const float height = std::max(inner.Height, area.Height);
        const ImVec2 origin = ImGui::GetCursorScreenPos();  // already moved by the scroll offset
        content_->Render({origin.x, origin.y, width, height});
        ImGui::SetCursorScreenPos(origin);
        ImGui::Dummy(ImVec2(width, height));  // the extent the scrollbar follows
    }
    if (pendingScroll_ < 0) ImGui::SetScrollY(0);
    if (pendingScroll_ > 0) ImGui::SetScrollHereY(1.0f);
    pendingScroll_ = 0;
    ImGui::EndChild();
    ImGui::PopID();
}

std::shared_ptr<Scroll> NewVScroll(WidgetPtr content) { return std::make_shared<Scroll>(std::move(content)); }

}  // namespace toolkit
