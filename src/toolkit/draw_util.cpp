#include "toolkit/draw_util.h"

#include <imgui_internal.h>

#include <algorithm>

namespace toolkit::detail {

void DrawText(ImDrawList* list, Pos pos, std::string_view text, const TextStyle& style, ImU32 color) {
    if (text.empty()) return;
    list->AddText(fonts::Get(style), fonts::PixelSize(style), ImVec2(pos.X, pos.Y), color, text.data(),
                  text.data() + text.size());
}

bool ClickArea(const char* id, const Rect& area, bool* hovered, bool underOthers) {
    ImGui::SetCursorScreenPos(MinOf(area));
    const ImGuiButtonFlags flags = underOthers ? static_cast<ImGuiButtonFlags>(ImGuiButtonFlags_AllowItemOverlap) : 0;
    bool clicked = ImGui::InvisibleButton(id, ImVec2(std::max(1.0f, area.Width), std::max(1.0f, area.Height)), flags);
    if (underOthers) ImGui::SetItemAllowOverlap();
    if (hovered) *hovered = ImGui::IsItemHovered();
    return clicked;
}

}  // namespace toolkit::detail
