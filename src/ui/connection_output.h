// A destination's output views: text logs that show the tunnel output captured so far and then
// every later line, in the information dialog and in output windows of their own.
// Threads: views are built and drawn on the user-interface thread. The output thread adds
// each line to a view's pending text and hands one drain per view (not one per line) to the
// user-interface thread, which appends what gathered. When the captured output drops its oldest
// lines, the view's text is replaced by the captured tail, so a view never keeps more than the
// destination does. A view's feed ends when its dialog or
// window closes or the view is gone; the next line then drops it from the destination's views.
#pragma once

#include <functional>
#include <memory>

#include "connections/connection.h"
#include "toolkit/text_log.h"
#include "toolkit/window.h"
#include "ui/data/options.h"

namespace ui {

// A text log registered with a destination's captured output.
struct OutputLog {
    toolkit::TextLogPtr View;
    // Ends the feed: the view gets no more text, and the next line drops it.
    std::function<void()> Close;
};

// Registers a new text log with `logs`; it shows the captured text at once.
OutputLog newOutputLog(connections::TerminalLogs& logs);

// The output view of a destination with the log it feeds.
struct ConnectionOutput {
    toolkit::WidgetPtr Content;
    OutputLog Log;
};
ConnectionOutput buildConnectionOutput(const data::ApplicationOptions& app,
                                       const std::shared_ptr<connections::Connection>& connection);

// The output view: the text log above "Connection Status: N" (the state when it was built) and
// the restore-window button, which opens the output in a window of its own.
toolkit::WidgetPtr showConnectionOutput(const data::ApplicationOptions& app,
                                        const std::shared_ptr<connections::Connection>& connection);

// Opens a window of 600 by 400 titled with the destination's name, holding only a text log of
// its output. Null when the main window has gone.
toolkit::WindowPtr showOutputWindow(const toolkit::WindowPtr& mainWindow,
                                    const std::shared_ptr<connections::Connection>& connection);

}  // namespace ui
