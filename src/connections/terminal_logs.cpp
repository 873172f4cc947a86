#include <unistd.h>

#include <memory>

#include "connections/connection.h"
#include "util/xlog/console.h"

namespace connections {

namespace {

// Lines the echo holds while standard output takes none; past that the oldest waiting go.
constexpr size_t kEchoLines = 512;

// Standard output belongs to the process: one echo for every tunnel. Its thread may sit in a
// write to a standard output nobody reads for as long as the process lives, so the writer is
// never destroyed (nothing joins the thread): the end of the process ends it. The exit's flush
// of the log writers waits for it, but at most a second.
xlog::BufferedWriter& echo() {
    static auto* writer = new std::shared_ptr<xlog::BufferedWriter>(xlog::NewTerminalWriter(
        STDOUT_FILENO,
        [](std::string_view line) {
            std::string bytes;
            bytes.reserve(line.size() + 1);
            xlog::AppendTerminalText(bytes, line);
            bytes.push_back('\n');
            return bytes;
        },
        kEchoLines, "standard output"));
    return **writer;
}

std::string droppedNote(uint64_t dropped) { return "[" + std::to_string(dropped) + " earlier lines dropped]\n"; }

// Drops the oldest lines down to the tail once it has grown a step past it; true when it did.
bool trim(TerminalLogs& logs) {
    const size_t noteSize = logs.Dropped ? logs.Log.find('\n') + 1 : 0;
    const size_t bytes = logs.Log.size() - noteSize;
    if (logs.Lines <= TerminalLogs::kTailLines + TerminalLogs::kTrimLines &&
        bytes <= TerminalLogs::kTailBytes + TerminalLogs::kTrimBytes)
        return false;
    size_t cut = noteSize;
    size_t dropped = 0;
    // The last line always stays, however long.
    while (logs.Lines - dropped > 1 &&
           (logs.Lines - dropped > TerminalLogs::kTailLines || logs.Log.size() - cut > TerminalLogs::kTailBytes)) {
        const size_t end = logs.Log.find('\n', cut);
        if (end == std::string::npos) break;
        cut = end + 1;
        ++dropped;
    }
    if (dropped == 0) return false;
    logs.Dropped += dropped;
    logs.Lines -= dropped;
    std::string kept = droppedNote(logs.Dropped);
    kept.append(logs.Log, cut);
    logs.Log = std::move(kept);
    return true;
}

}  // namespace

// The views are called with the lock held, so each sees every line in order and never an
// older text after a newer one; a view must therefore not call back into this TerminalLogs.

void TerminalLogs::UpdateAll(const std::string& line) {
    // Each line is echoed once; echoing the whole text per line would grow quadratically.
    echo().Write(line);

    std::lock_guard lock(Mutex);
    Log += line;
    Log += '\n';
    ++Lines;
    const bool whole = trim(*this);
    const std::string_view added = std::string_view(Log).substr(Log.size() - line.size() - 1);

    std::erase_if(Entries, [&](const OutputView& view) { return !view || !view(Log); });
    // An appender gets the new line only: a copy of the whole text per line and view is what
    // made long outputs slow. After a drop at the front it gets the whole tail once.
    std::erase_if(Appenders,
                  [&](const OutputAppender& view) { return !view || !(whole ? view(Log, true) : view(added, false)); });
}

void TerminalLogs::AddEntry(OutputView view) {
    std::lock_guard lock(Mutex);
    if (view && view(Log)) Entries.push_back(std::move(view));
}

void TerminalLogs::AddAppender(OutputAppender view) {
    std::lock_guard lock(Mutex);
    if (view && view(Log, true)) Appenders.push_back(std::move(view));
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
