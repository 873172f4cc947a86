// State of the frame being drawn, reachable from every widget's Draw: the window, the hits
// recorded for tests, handlers deferred until the frame is complete, animation requests.
// Internal to the toolkit.
#pragma once

#include <functional>
#include <string>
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
    bool animating = false;  // something visible moves: draw the next frame soon
    bool blocked = false;    // drawing below a modal dialog
};

// The frame being drawn; null outside of a frame.
FrameContext* CurrentFrame();
void SetCurrentFrame(FrameContext* frame);

// Runs `fn` after the current frame (at once when no frame is being drawn).
void Defer(std::function<void()> fn);
// Records what a widget shows where.
void RecordHit(Widget* source, std::string kind, std::string text, const Rect& area, bool enabled,
               Icon icon = Icon::None);
// Keeps frames coming while something animates.
void MarkAnimating();

}  // namespace detail
}  // namespace toolkit
