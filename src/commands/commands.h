// The command line: "gui" (the default), "version" (alias "v", also "--version"),
// "generate-connections", "export" and "import".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// The environment variables that stand in for the secret flags of "gui" (--ztr, --ugs-key,
// --cloudflare-id, --cloudflare-secret) when those are not given; empty counts as unset.
inline constexpr const char* kZtrKeyVariable = "ZTNA_ZTR_KEY";
inline constexpr const char* kUgsKeyVariable = "ZTNA_UGS_KEY";
inline constexpr const char* kCloudflareIdVariable = "ZTNA_CLOUDFLARE_ID";
inline constexpr const char* kCloudflareSecretVariable = "ZTNA_CLOUDFLARE_SECRET";

// Replaces the build settings named by the given flags and works out the request:
// a log level that does not parse, or none, is info; no tag state is "".
GuiRequest ApplyGuiFlags(const GuiFlags& flags);

// Writes `connections` demonstration destinations ("test0", "test1", ...) to "./demo.json"
// in the working directory. Fails only when the file cannot be written.
util::Result<void> generateWithContext(int64_t connections);

// The user's application directory (configuration directory + APP_NAME), where the client
// keeps its settings, list and instance lock.
util::Result<std::string> UserAppDir();

// Writes the user's own destinations under `tag` (all with an empty tag) to `file`, or to
// standard output when `file` is empty or "-". Reads the settings and the list of `appDir`;
// makes no file there.
util::Result<void> exportWithContext(const std::string& appDir, const std::string& tag, const std::string& file);

inline constexpr const char* kClientRunning = "Orvane ZTNA is running for this user; close it and import again";

struct ImportResult {
    int added = 0;
    int skipped = 0;
    std::vector<std::string> refused;  // why a destination was not added
};

// Adds the destinations of `file` to the user's list in `appDir` and saves it. Refused while a
// client runs for the user (kClientRunning), whose lock it holds meanwhile. A file that does
// not read or decode changes nothing. Errors: "error importing <file>: <cause>".
util::Result<ImportResult> importWithContext(const std::string& appDir, const std::string& file);

// "2006/01/02 15:04:05 <text>\n" in local time, the form of every error the process ends with.
std::string ProcessLogLine(std::chrono::system_clock::time_point time, const std::string& text);

// Parses the arguments and runs the chosen command; "gui" runs `gui`. Returns the exit status:
// 0, or 1 after printing the parser's or the command's error on standard error.
int Main(int argc, char** argv, GuiAction gui);

}  // namespace commands
