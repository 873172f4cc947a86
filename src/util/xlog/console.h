// The console sink: turns each JSON event line into a human-readable line on standard error:
//   <local time, RFC 3339 seconds> <TRC|DBG|INF|...> <message> error=... key=value ...
// (remaining fields sorted by key, "error" first).
#pragma once

#include <string>
#include <string_view>

#include "util/xlog/buffered_writer.h"

namespace xlog {

// The console form of one JSON event line, ending with "\n". A line that is not a JSON
// object is passed through unchanged.
std::string FormatConsoleLine(std::string_view jsonLine, bool color);

// A sink writing console lines to standard error; colour only when `noColor` is false and
// standard error is a terminal.
Writer createConsoleWriter(bool noColor);

}  // namespace xlog
