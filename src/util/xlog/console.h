// The console sink: turns each JSON event line into a human-readable line on standard error:
//   <local time, RFC 3339 seconds> <TRC|DBG|INF|...> <message> error=... key=value ...
// (remaining fields sorted by key, "error" first). Nothing of an event reaches the terminal as a
// control character: a message or value could otherwise clear the screen, set the title, write
// the clipboard or make the terminal answer with input of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/xlog/buffered_writer.h"

namespace xlog {

// Appends `text` as a terminal may show it: every control character but tab is written as an
// escape: "\n", "\r", "\x1b" for the other C0 bytes and DEL, "\u009b" for C1 characters, and
// "\xHH" for each byte that starts no well-formed UTF-8 (a terminal in an 8-bit mode takes a
// lone 0x9b for a control sequence). Everything else is copied as it is.
void AppendTerminalText(std::string& out, std::string_view text);

// One field of an event: a string's text, or any other value as JSON, as the console shows it.
struct EventField {
    std::string key;
    std::string text;
    bool isString = false;

    bool operator==(const EventField&) const = default;
};

// The fields of an event, sorted by key, each key once (a repeated key keeps its last value).
using EventFields = std::vector<EventField>;

// Which reader turns an event line into its fields. Flat reads what the logger writes (one
// flat object of strings, whole numbers, true, false and null) without building a JSON tree,
// and declines the rest; whatever it reads, the full parser reads the same.
enum class EventReader { Flat, Full, Either };

// The fields of one event line; nothing when the line is no JSON object (or, for Flat, when
// it declines the line). Either asks Flat first, then Full.
std::optional<EventFields> ReadEventFields(std::string_view jsonLine, EventReader reader);

// The console form of one JSON event line, ending with "\n". A line that is not a JSON
// object is shown as its text, escaped as above.
std::string FormatConsoleLine(std::string_view jsonLine, bool color);

// A writer to a terminal or pipe (`fd`) that never blocks its callers: `format` turns each
// line given to Write into the bytes written, on the writer's own thread, behind a ring of
// `capacity` lines. While the descriptor takes nothing and the ring is full, each new line
// pushes out the oldest one waiting; the first line written after that is preceded by
// "[N lines dropped: <what> did not take them]". Destroying the writer waits for its thread at
// most BufferedWriter::kCloseWait.
std::shared_ptr<BufferedWriter> NewTerminalWriter(int fd, std::function<std::string(std::string_view)> format,
                                                  size_t capacity, std::string what);

// The console sink of the run's logger: console lines on standard error behind such a ring;
// colour only when `noColor` is false and standard error is a terminal.
std::shared_ptr<BufferedWriter> NewConsoleSink(bool noColor);

}  // namespace xlog
