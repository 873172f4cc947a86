/*
 * Draws a rounded track and, while running, a sliding segment whose place comes from the ImGui
 * clock alone, so no position is stored between frames.
 */
#include "toolkit/progress.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "toolkit/frame.h"
#include "toolkit/mainthread.h"
#include "toolkit/theme.h"

namespace toolkit {

void ProgressBarInfinite::Start() {
    running_ = true;
    RequestRedraw();
}

void ProgressBarInfinite::Stop() {
    running_ = false;
    RequestRedraw();
}

Size ProgressBarInfinite::MinSize() { return {110 * theme::Scale(), 22 * theme::Scale()}; }

void ProgressBarInfinite::Draw(const Rect& area) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float s = theme::Scale();
    const float height = std::min(area.Height, 6 * s);
    const float y = area.Y + (area.Height - height) / 2;
    const float rounding = height / 2;
    list->AddRectFilled(ImVec2(area.X, y), ImVec2(area.X + area.Width, y + height), theme::InputBackground(), rounding);
    if (running_) {
        // One pass every 1.6 s; the segment enters from the left and leaves on the right.
        const double period = 1.6;
        const double phase = std::fmod(ImGui::GetTime(), period) / period;
        const float segment = area.Width * 0.35f;
        // At phase 0 the segment lies just left of the bar, at phase 1 just right of it. For a bar
        // 100 wide at 0.4 s, the phase is 0.25 and the start -35 + 0.25 * 135 = -1.25, so 0 to
        // 33.75 is painted.
        const float start = area.X - segment + static_cast<float>(phase) * (area.Width + segment);
        const float x0 = std::max(area.X, start);
        const float x1 = std::min(area.X + area.Width, start + segment);
        if (x1 > x0) list->AddRectFilled(ImVec2(x0, y), ImVec2(x1, y + height), theme::Primary(), rounding);
        // Asked for again in each running frame; once stopped, Draw no longer requests it.
        detail::MarkAnimating();
    }
    detail::RecordHit(this, "progress", "", area, true);
}

std::shared_ptr<ProgressBarInfinite> NewProgressBarInfinite() { return std::make_shared<ProgressBarInfinite>(); }

}  // namespace toolkit
