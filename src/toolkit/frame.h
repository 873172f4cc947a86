// State of the frame being drawn, reachable from every widget's Draw: the window, the hits
// recorded for tests, handlers deferred until the frame is complete, animation requests.
// Internal to the toolkit.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/widget.h"

namespace toolkit {

class Window;

namespace detail {

struct FrameContext {
    Window* window = nullptr;
    std::vector<Hit> hits;
    // Handlers of this frame's clicks and edits: they change the widget tree, so they run
    // after the frame, never while a container walks its children.
    std::vector<std::function<void()>> deferred;
    bool animating = false;                    // something visible moves: draw the next frame soon
    bool blocked = false;                      // drawing below a modal dialog
    Widget* container = nullptr;               // the list or tree whose row is being drawn
    int row = -1;                              // and that row
    int layer = 0;                             // 0 the content, N the N-th dialog being drawn
    std::vector<std::pair<int, int>> presses;  // keys pressed for this frame: key, modifiers
    Scroll* scroll = nullptr;                  // the scrolling view being drawn into
    std::vector<Hit> clipped;                  // stops inside it but out of its view: Tab still reaches them
    int order = 0;                             // the next hit's Order
};

// Marks the hits recorded while it lives as drawn by a row of `container`.
class RowScope {
public:
    RowScope(Widget* container, int row);
    ~RowScope();
    RowScope(const RowScope&) = delete;
    RowScope& operator=(const RowScope&) = delete;

private:
    Widget* container_ = nullptr;
    int row_ = -1;
};

// The frame being drawn; null outside of a frame.
FrameContext* CurrentFrame();
void SetCurrentFrame(FrameContext* frame);

// Runs `fn` after the current frame (at once when no frame is being drawn).
void Defer(std::function<void()> fn);
// Records what a widget shows where; the record (valid until the next one) for the caller to
// complete, null when nothing of it is on screen. A focus stop scrolled out of a scrolling view
// is recorded apart (FrameContext::clipped) with its whole area.
Hit* RecordHit(Widget* source, std::string kind, std::string text, const Rect& area, bool enabled,
               Icon icon = Icon::None);
// Keeps frames coming while something animates.
void MarkAnimating();

}  // namespace detail
}  // namespace toolkit
