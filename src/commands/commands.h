// The command line: "gui" (the default), "version" (alias "v") and "generate-connections".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "config/gui_request.h"
#include "util/error.h"
#include "util/xlog/logger.h"

namespace commands {

using GuiRequest = config::GuiRequest;
using GuiAction = std::function<util::Result<void>(const GuiRequest&)>;

// The flags of "gui"; a flag given on the command line has a value, even an empty one.
struct GuiFlags {
    std::optional<std::string> ztr;
    std::optional<std::string> ugsKey;
    std::optional<std::string> ugsUrl;
    std::optional<std::string> cloudflareId;
    std::optional<std::string> cloudflareSecret;
    std::optional<std::string> logLevel;
    std::optional<std::string> tagState;
};

// Replaces the build settings named by the given flags and works out the request:
// a log level that does not parse, or none, is info; no tag state is "".
GuiRequest ApplyGuiFlags(const GuiFlags& flags);

// Writes `connections` demonstration destinations ("test0", "test1", ...) to "./demo.json"
// in the working directory. Fails only when the file cannot be written.
util::Result<void> generateWithContext(int64_t connections);

// "2006/01/02 15:04:05 <text>\n" in local time, the form of every error the process ends with.
std::string ProcessLogLine(std::chrono::system_clock::time_point time, const std::string& text);

// Parses the arguments and runs the chosen command; "gui" runs `gui`. Returns the exit status:
// 0, or 1 after printing the parser's or the command's error on standard error.
int Main(int argc, char** argv, GuiAction gui);

}  // namespace commands
