#include "toolkit/tooltip.h"

#include <imgui.h>

#include "toolkit/frame.h"
#include "toolkit/mainthread.h"
#include "toolkit/theme.h"

namespace toolkit {

Tooltip::Tooltip(WidgetPtr content, std::string text) : content_(std::move(content)), text_(std::move(text)) {}

void Tooltip::SetText(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    RequestRedraw();
}

void Tooltip::Draw(const Rect& area) {
    content_->Render(area);
    if (text_.empty()) return;
    // Recorded whether shown or not, so that what a widget would tell can be read without a mouse.
    detail::FrameContext* frame = detail::CurrentFrame();
    detail::RecordHit(this, "tooltip", text_, area, true);
    if (frame && frame->blocked) return;  // under a modal dialog the hint is not reachable
    const ImVec2 min{area.X, area.Y};
    const ImVec2 max{area.X + area.Width, area.Y + area.Height};
    if (!ImGui::IsWindowHovered() || !ImGui::IsMouseHoveringRect(min, max)) return;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8 * theme::Scale(), 6 * theme::Scale()));
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30);
    ImGui::TextUnformatted(text_.c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
    ImGui::PopStyleVar();
}

std::shared_ptr<Tooltip> NewTooltip(WidgetPtr content, std::string text) {
    return std::make_shared<Tooltip>(std::move(content), std::move(text));
}

}  // namespace toolkit
