// The gui command's action and the window shell every screen is placed into.
//
// States of the shell: start-up screen (from window creation until the application first
// comes to the foreground), then the initialization screen, then the main view or the group
// selection panel for the rest of the run. The process ends when the event loop returns
// after the master window closed.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "config/config.h"
#include "config/gui_request.h"
#include "toolkit/app.h"
#include "toolkit/container.h"
#include "util/error.h"
#include "util/xlog/logger.h"

namespace ui {

inline constexpr const char* kAppID = "com.orvane.ztna";
inline constexpr const char* kMainWindowTitle = "Orvane ZTNA";
// What a second start for the same user prints before it ends with status 0.
inline constexpr const char* kAlreadyRunningRaised =
    "Orvane ZTNA is already running; its window was brought to the front.";
inline constexpr const char* kAlreadyRunning = "Orvane ZTNA is already running.";

// Takes the user's instance lock first; when another client holds it, asks that one to raise
// its main window, prints kAlreadyRunningRaised (or kAlreadyRunning) and returns at once.
// Otherwise initializes the settings and the logger for the request, then runs the application until
// it quits. Fails, before any window exists, with "error getting config directory: %s" or
// "error initializing config: %s"; without a display, or when the window system cannot make
// the main window, with "error starting application: ...". A settings file that could not be
// rewritten (a full disk) is no failure: the start goes on and the window shows the error.
util::Result<void> StartAppWithContext(const config::GuiRequest& request);

// Shows the main window of this run and gives it the focus; safe from any thread.
void raiseMainWindow();

// Creates the application, the main window and its container, and runs the event loop.
// `startupError`, when given, is shown in an error dialog over the initialization screen.
util::Result<void> startApp(const std::shared_ptr<config::Config>& config, const xlog::Logger& logger,
                            std::optional<util::Error> startupError = std::nullopt);

// The application "com.orvane.ztna", its fonts rasterised for the user's text size (1 = 100 %).
util::Result<toolkit::AppPtr> createApp(float textScale = 1.0f);
// Gives an application its identity: the product icon, the toolkit's debug log and opener
// routed to the client's. Separate from createApp for headless applications.
void setUpApp(toolkit::App& app, const xlog::Logger& logger);

// The master window "Orvane ZTNA" of 800 x 600 whose content is `container`, holding the
// start-up screen.
toolkit::WindowPtr createMainWindow(toolkit::App& app, const toolkit::ContainerPtr& container);

// The logo about a third of the way down.
toolkit::WidgetPtr initialStartupScreen();

// Runs `startup` the first time the application comes to the foreground, and never again. The
// function returned runs it too, once in all (a start without the window).
std::function<void()> onFirstForeground(toolkit::App& app, std::function<void()> startup);

}  // namespace ui
