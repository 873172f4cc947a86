/*
 * Draws a centred line across an area along its longer side. The same scaled thickness, at least
 * one pixel, is its minimum in both directions.
 */
#include "toolkit/separator.h"

#include <imgui.h>

#include <algorithm>

#include "toolkit/theme.h"

namespace toolkit {

Size Separator::MinSize() {
    const float t = std::max(1.0f, theme::Scale());
    return {t, t};
}

void Separator::Draw(const Rect& area) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float t = std::max(1.0f, theme::Scale());
    // A square area counts as horizontal. With height 9 and thickness 1 the line starts 4 below
    // the top.
    if (area.Width >= area.Height) {
        const float y = area.Y + (area.Height - t) / 2;
        list->AddRectFilled(ImVec2(area.X, y), ImVec2(area.X + area.Width, y + t), theme::SeparatorColor());
    } else {
        const float x = area.X + (area.Width - t) / 2;
        list->AddRectFilled(ImVec2(x, area.Y), ImVec2(x + t, area.Y + area.Height), theme::SeparatorColor());
    }
}

std::shared_ptr<Separator> NewSeparator() { return std::make_shared<Separator>(); }

}  // namespace toolkit
