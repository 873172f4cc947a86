#include <cstdio>

#include "connections/connection.h"

namespace connections {

// The views are called with the lock held, so each sees every line in order and never an
// older text after a newer one; a view must therefore not call back into this TerminalLogs.

void TerminalLogs::UpdateAll(const std::string& line) {
    std::lock_guard lock(Mutex);
    Log += line;
    Log += '\n';
    const std::string_view added = std::string_view(Log).substr(Log.size() - line.size() - 1);

    // Each line is echoed once; echoing the whole text per line would grow quadratically.
    std::fwrite(added.data(), 1, added.size(), stdout);
    std::fflush(stdout);

    std::erase_if(Entries, [&](const OutputView& view) { return !view || !view(Log); });
    // An appender gets the new line only: a copy of the whole text per line and view is what
    // made long outputs slow.
    std::erase_if(Appenders, [&](const OutputAppender& view) { return !view || !view(added); });
}

void TerminalLogs::AddEntry(OutputView view) {
    std::lock_guard lock(Mutex);
    if (view && view(Log)) Entries.push_back(std::move(view));
}

void TerminalLogs::AddAppender(OutputAppender view) {
    std::lock_guard lock(Mutex);
    if (view && view(Log)) Appenders.push_back(std::move(view));
}

size_t TerminalLogs::ViewCount() const {
    std::lock_guard lock(Mutex);
    return Entries.size() + Appenders.size();
}

std::string TerminalLogs::Text() const {
    std::lock_guard lock(Mutex);
    return Log;
}

}  // namespace connections
