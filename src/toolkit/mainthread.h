// Handing work to the user-interface thread. Widgets are touched on that thread only; any
// other thread posts a function with RunOnMain, which the event loop runs between frames.
#pragma once

#include <functional>

namespace toolkit {

// Queues `fn` to run on the user-interface thread and wakes the event loop. Safe from any
// thread, also before the loop runs (the work then waits for it) and after it ended (the
// work is dropped with the queue at exit).
void RunOnMain(std::function<void()> fn);
// As RunOnMain, for work that changes nothing on screen (answering a screen reader's question):
// no frame is drawn for it. Work that does change something asks with RequestRedraw.
void RunOnMainQuietly(std::function<void()> fn);

// Asks for a new frame of every window (state changed behind the widgets' backs, e.g. a
// row redrawn from a background thread). Safe from any thread.
void RequestRedraw();

namespace detail {

// Runs the work queued so far, outside the queue's lock; true when anything ran that was not
// queued quietly.
bool RunPendingMainWork();
// True once after RequestRedraw (or RunOnMain) was called.
bool TakeRedrawRequest();
// Installs the loop's wake-up (glfwPostEmptyEvent); called under the queue's lock so that a
// wake-up never races with the loop's shutdown. Empty to stop waking.
void SetMainWakeup(std::function<void()> wake);

}  // namespace detail
}  // namespace toolkit
