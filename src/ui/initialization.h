// The initialization screen: shown from the first foreground event until the start-up stages
// (startup_stages.h) have run, then replaced for good by the main view or, at the first use of
// the group selection, by its first-use panel; last the destinations marked to start with the
// application are started.
//
// Runs on the user-interface thread; the stages' network and disk work runs on the start-up
// worker and each stage continues on the user-interface thread, so the window keeps drawing
// and can be closed at any time. The main window's close handler (onExit) is set once the list
// is read and stays for the rest of the run.
#pragma once

#include <memory>

#include "config/config.h"
#include "connections/connection.h"
#include "toolkit/container.h"
#include "toolkit/window.h"
#include "util/xlog/logger.h"

namespace ui {

inline constexpr const char* kGroupSelectionInfoTitle = "Cloudflare Group Selection";
inline constexpr const char* kGroupSelectionInfoText =
    "Select desired group(s) to prepopulate available endpoints.\nThis may be changed at any time in the options menu.";

// Shows the screen and starts the stages; returns before they finish.
void initializationScreen(const toolkit::WindowPtr& window, const toolkit::ContainerPtr& container,
                          const std::shared_ptr<config::Config>& config, const xlog::Logger& logger);

// Closing the window (its close button, Control+Q) ends every tunnel: while any runs, the user is
// asked once (a second close while the question shows changes nothing). The termination signals
// close the window directly and are not asked.
void confirmQuitWithTunnels(const toolkit::WindowPtr& window, const std::shared_ptr<connections::ConnectionList>& list);

}  // namespace ui
