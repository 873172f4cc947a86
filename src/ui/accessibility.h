// The client on the desktop's accessibility bus, for screen readers: its windows served as an
// accessible tree (see accessible_tree.h), the events a reader follows (the keyboard focus,
// windows shown, activated and closed, notices), and an announcement when a tunnel connects,
// drops or fails.
//
// Lifecycle: StartAccessibility[InBackground] once the application exists (before its loop runs) -> serving
// while the loop runs -> StopAccessibility after the loop: the bus thread joined, nothing left.
// Without an accessibility bus nothing of it runs and nothing is sent (logged at debug).
// Threads: user-interface thread; the destinations' state changes arrive from any thread and
// are handed over.
#pragma once

#include <string>

#include "toolkit/app.h"
#include "util/xlog/logger.h"

namespace ui {

void StartAccessibility(const toolkit::AppPtr& app, const xlog::Logger& logger);
// The same on a thread of its own (the window is not kept waiting while the bus answers slowly);
// serving begins between two frames once the server joined the bus.
void StartAccessibilityInBackground(const toolkit::AppPtr& app, const xlog::Logger& logger);
void StopAccessibility();
// Whether the client is on the accessibility bus now.
bool AccessibilityRunning();

// Says `text` to a screen reader as a status announcement; nothing without the bus.
void Announce(const std::string& text);

}  // namespace ui
