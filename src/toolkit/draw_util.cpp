#include "toolkit/draw_util.h"

#include <imgui_internal.h>

#include <algorithm>

namespace toolkit::detail {

void DrawText(ImDrawList* list, Pos pos, std::string_view text, const TextStyle& style, ImU32 color) {
    if (text.empty()) return;
    list->AddText(fonts::Get(style), fonts::PixelSize(style), ImVec2(pos.X, pos.Y), color, text.data(),
                  text.data() + text.size());
}

std::string FitText(const std::string& text, const TextStyle& style, float width) {
    if (fonts::Measure(text, style).Width <= width) return text;
    std::string cut = text;
    while (!cut.empty() && fonts::Measure(cut + kEllipsis, style).Width > width) {
        // One character at a time, never half of a UTF-8 sequence: its continuation bytes, then
        // the byte that starts it.
        while (cut.size() > 1 && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
        cut.pop_back();
    }
    return cut + kEllipsis;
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
