// The handlers of the four buttons of a destination row. Each returns the function the button
// runs when tapped, on the user-interface thread: connect starts or stops the tunnel, info shows
// its output in a dialog (and from there in a window of its own), edit opens the edit dialog,
// launch starts the client application of the destination's type (or copies the SSH command).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "connections/connection.h"
#include "connections/probe.h"
#include "ui/data/options.h"
#include "ui/panels.h"

namespace ui {

// Stops a connected or starting destination (StopCmd); starts any other with the tunnel
// program of the settings (StartCmd). A failed start shows its error on the main window and
// leaves the destination failed; so does a failed stop. Both failures are logged at error level
// through the application logger.
std::function<void()> connectionAction(const data::ApplicationOptions& app,
                                       const std::shared_ptr<connections::Connection>& connection);
std::function<void()> showConnectionInfo(const data::ApplicationOptions& app,
                                         const std::shared_ptr<connections::Connection>& connection);
std::function<void()> showConnectionEdit(const data::ApplicationOptions& app, const std::string& key,
                                         const std::shared_ptr<connections::Connection>& connection,
                                         const DestinationsPanelOptions& panel);
std::function<void()> appLaunch(const data::ApplicationOptions& app,
                                const std::shared_ptr<connections::Connection>& connection);

// Tests the destination (connections/probe.h) on a worker thread, the interface thread free
// meanwhile (one test of a destination at a time: a second ask is told so), its row showing
// "Testing…", and tells the sentence: as a notice over the main window, as a desktop notification
// when notifications are on, and to `done` on the interface thread. Interface thread.
void testConnection(const data::ApplicationOptions& app, const std::shared_ptr<connections::Connection>& connection,
                    std::function<void(const connections::ProbeResult&)> done = {});
// Whether a test of the destination was asked for and has not answered yet. Interface thread.
bool testRunning(const std::shared_ptr<connections::Connection>& connection);
// The sentence of the destination's last test in this run; empty when it had none. Interface thread.
std::string lastTestResult(const std::shared_ptr<connections::Connection>& connection);

// The path of the tunnel program the settings name (empty when they name none).
std::string tunnelBinary(const data::ApplicationOptions& app);

}  // namespace ui
