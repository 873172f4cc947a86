/*
 * Keeps one pointer to the frame being drawn and lets widgets add to it. Without a frame, Defer
 * runs its function at once, while RecordHit, RowScope and MarkAnimating do nothing.
 */
#include "toolkit/frame.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "toolkit/window.h"  // TakesFocus

namespace toolkit::detail {
namespace {
FrameContext* gFrame = nullptr;  // user-interface thread only
}

FrameContext* CurrentFrame() { return gFrame; }
// Stores the pointer without owning it: the context must stay alive until another frame or null
// replaces it.
void SetCurrentFrame(FrameContext* frame) { gFrame = frame; }

void Defer(std::function<void()> fn) {
    if (!fn) return;
    if (gFrame) {
        gFrame->deferred.push_back(std::move(fn));
    } else {
        fn();
    }
}

Hit* RecordHit(Widget* source, std::string kind, std::string text, const Rect& area, bool enabled, Icon icon) {
    if (!gFrame) return nullptr;
    // Only the part inside the current clip (a scrolled list, a dialog) is on screen.
    Rect shown = area;
    bool outOfView = false;
    // ImGui hands out a window's draw list only inside its frame; otherwise the area is recorded
    // unclipped.
    if (ImGui::GetCurrentContext() && ImGui::GetCurrentContext()->WithinFrameScope) {
        ImDrawList* list = ImGui::GetWindowDrawList();
        const ImVec2 lo = list->GetClipRectMin();
        const ImVec2 hi = list->GetClipRectMax();
        const float x0 = std::max(area.X, lo.x), y0 = std::max(area.Y, lo.y);
        const float x1 = std::min(area.X + area.Width, hi.x), y1 = std::min(area.Y + area.Height, hi.y);
        // An area that merely touches the clip's edge is out of view. One from y 90 to 110 under a
        // clip ending at 100 is recorded 10 high.
        outOfView = x1 <= x0 || y1 <= y0;
        if (outOfView && !(gFrame->scroll && TakesFocus(kind))) return nullptr;
        if (!outOfView) shown = Rect{x0, y0, x1 - x0, y1 - y0};
    }
    Hit hit;
    hit.Source = source;
    hit.Kind = std::move(kind);
    hit.Text = std::move(text);
    hit.IconShown = icon;
    hit.Area = shown;
    hit.Enabled = enabled;
    hit.Blocked = gFrame->blocked;
    hit.Container = gFrame->container;
    hit.Row = gFrame->row;
    hit.Layer = gFrame->layer;
    // Visible and clipped hits share this counter, so the two lists can be merged in drawing
    // order.
    hit.Order = gFrame->order++;
    if (outOfView) {
        hit.Scroller = gFrame->scroll;
        gFrame->clipped.push_back(std::move(hit));
        return &gFrame->clipped.back();
    }
    gFrame->hits.push_back(std::move(hit));
    return &gFrame->hits.back();
}

RowScope::RowScope(Widget* container, int row) {
    if (!gFrame) return;
    // The outer values are kept so that a nested scope gives them back when it ends.
    container_ = gFrame->container;
    row_ = gFrame->row;
    gFrame->container = container;
    gFrame->row = row;
}

RowScope::~RowScope() {
    if (!gFrame) return;
    gFrame->container = container_;
    gFrame->row = row_;
}

void MarkAnimating() {
    if (gFrame) gFrame->animating = true;
}

}  // namespace toolkit::detail
