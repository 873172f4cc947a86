// Structured, levelled logger. Every event becomes one JSON line:
//   {"level":..., <context fields in insertion order>, <event fields>, "time":..., "message":...}
// and is handed, as the same bytes, to the logger's output (the sinks behind their ring
// buffers, a test capture, or standard error). Loggers are cheap values: a child logger shares
// the output and adds context fields. Safe to use from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace xlog {

enum class Level : int8_t {
    Trace = -1,
    Debug = 0,
    Info = 1,
    Warn = 2,
    Error = 3,
    Fatal = 4,
    Panic = 5,
    NoLevel = 6,
    Disabled = 7,
};

// "trace", "debug", ... ; empty for NoLevel and Disabled.
std::string_view LevelName(Level level);
// "TRC", "DBG", "INF", "WRN", "ERR", "FTL", "PNC"; "???" otherwise.
std::string_view LevelShortName(Level level);
// Level names (case-insensitive) or a level number; nullopt when neither.
std::optional<Level> ParseLevel(std::string_view text);

// One event field; `json` holds the already encoded JSON value.
struct Field {
    std::string key;
    std::string json;
};

Field Str(std::string_view key, std::string_view value);
Field Int(std::string_view key, int64_t value);
Field Bool(std::string_view key, bool value);
Field Strs(std::string_view key, const std::vector<std::string>& values);
// The error's text under "error".
Field Err(const util::Error& error);

// Appends `text` to `out` as a JSON string (with quotes). Each byte that does not start
// well-formed UTF-8 is written as \ufffd, so the result is valid JSON whatever `text` holds.
void AppendJsonString(std::string& out, std::string_view text);

// RFC 3339 with nanoseconds, trailing zeros of the fraction dropped, in UTC with "Z".
std::string FormatTimeUTC(std::chrono::system_clock::time_point time);
// The same in the local time zone, with "Z" or the zone offset.
std::string FormatTimeLocal(std::chrono::system_clock::time_point time);

// The logger's clock: the current time in UTC (system clock; no monotonic reading is kept).
std::chrono::system_clock::time_point utcNow();

// Receives whole event lines, each ending with "\n".
using LineWriter = std::function<void(std::string_view line)>;

class Logger {
public:
    // A logger that writes nothing.
    Logger() = default;
    Logger(std::shared_ptr<const LineWriter> output, Level level);

    // A child logger sharing the output, with one more context field.
    Logger With(std::string_view key, std::string_view value) const;
    Logger WithLevel(Level level) const;

    Level GetLevel() const { return level_; }
    bool Enabled(Level level) const;

    void Log(Level level, std::string_view message, std::initializer_list<Field> fields = {}) const;
    void Log(Level level, std::string_view message, const std::vector<Field>& fields) const;

    void Trace(std::string_view m, std::initializer_list<Field> f = {}) const { Log(Level::Trace, m, f); }
    void Debug(std::string_view m, std::initializer_list<Field> f = {}) const { Log(Level::Debug, m, f); }
    void Info(std::string_view m, std::initializer_list<Field> f = {}) const { Log(Level::Info, m, f); }
    void Warn(std::string_view m, std::initializer_list<Field> f = {}) const { Log(Level::Warn, m, f); }
    void Error(std::string_view m, std::initializer_list<Field> f = {}) const { Log(Level::Error, m, f); }
    // Logs at fatal level; unlike some loggers it does not end the process.
    void Fatal(std::string_view m, std::initializer_list<Field> f = {}) const { Log(Level::Fatal, m, f); }

private:
    void write(Level level, std::string_view message, const Field* begin, const Field* end) const;

    std::shared_ptr<const LineWriter> output_;
    std::string context_;  // encoded context members, each starting with ','
    Level level_ = Level::Disabled;
};

// The process-wide default logger: JSON lines on standard error, level trace, no context.
const Logger& Default();

}  // namespace xlog
