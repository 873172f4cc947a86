#include <cstdio>

#include "connections/connection.h"

namespace connections {

// The views are called with the lock held, so each sees every line in order and never an
// older text after a newer one; a view must therefore not call back into this TerminalLogs.

void TerminalLogs::UpdateAll(const std::string& line) {
    std::lock_guard lock(Mutex);
    Log += line;
    Log += '\n';

    // Each line is echoed once; echoing the whole text per line would grow quadratically.
    std::string echo = line + '\n';
    std::fwrite(echo.data(), 1, echo.size(), stdout);
    std::fflush(stdout);

    std::erase_if(Entries, [&](const OutputView& view) { return !view || !view(Log); });
}

void TerminalLogs::AddEntry(OutputView view) {
    std::lock_guard lock(Mutex);
    if (view && view(Log)) Entries.push_back(std::move(view));
}

std::string TerminalLogs::Text() const {
    std::lock_guard lock(Mutex);
    return Log;
}

}  // namespace connections
