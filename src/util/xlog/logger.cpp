/*
 * Turns log events into single JSON lines and passes each to the logger's output. Field builders
 * and With encode their values up front, so the private write only has to join level, context,
 * fields, time and message into one string. Both Log overloads ask Enabled first, so a dropped
 * event builds no line. Deriving a child changes a copy, and copies share one output through a
 * shared pointer.
 */
#include "util/xlog/logger.h"

#include <unistd.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "util/xstrings/json.h"

namespace xlog {

namespace {

// Indexed by levelIndex, so the order must follow the numeric order of Level; ParseLevel also
// turns a position back into a level by subtracting one.
constexpr std::array<std::string_view, 7> kNames = {"trace", "debug", "info", "warn", "error", "fatal", "panic"};
constexpr std::array<std::string_view, 7> kShortNames = {"TRC", "DBG", "INF", "WRN", "ERR", "FTL", "PNC"};

// Level starts at -1, so Trace gives index 0 and Panic 6. NoLevel gives 7, outside the tables, so
// callers must check the range.
int levelIndex(Level level) { return static_cast<int>(level) + 1; }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts are needed because tolower is undefined for the negative values a plain char
        // can hold.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Appends "YYYY-MM-DDTHH:MM:SS" and the nanosecond fraction with trailing zeros dropped.
void appendDateTime(std::string& out, const std::tm& tm, long nanos) {
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    out.append(buf, static_cast<size_t>(n));
    if (nanos == 0) return;
    char frac[10];
    // Padding to nine digits keeps leading zeros: 5000000 ns prints as .005. Zero has already
    // returned above, so at least one digit survives the trimming.
    std::snprintf(frac, sizeof frac, "%09ld", nanos);
    size_t len = 9;
    while (len > 0 && frac[len - 1] == '0') --len;
    out.push_back('.');
    out.append(frac, len);
}

void splitTime(std::chrono::system_clock::time_point time, std::time_t& secs, long& nanos) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    secs = static_cast<std::time_t>(ns / 1000000000);
    nanos = static_cast<long>(ns % 1000000000);
    // Division truncates towards zero, so a time before 1970 leaves a negative remainder. At -1.5
    // s the split is -1 s and -500000000 ns, corrected here to -2 s and 500000000 ns.
    if (nanos < 0) {
        nanos += 1000000000;
        secs -= 1;
    }
}

}  // namespace

std::string_view LevelName(Level level) {
    int i = levelIndex(level);
    return (i >= 0 && i < 7) ? kNames[static_cast<size_t>(i)] : std::string_view{};
}

std::string_view LevelShortName(Level level) {
    int i = levelIndex(level);
    return (i >= 0 && i < 7) ? kShortNames[static_cast<size_t>(i)] : std::string_view{"???"};
}

std::optional<Level> ParseLevel(std::string_view text) {
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (equalsIgnoreCase(text, kNames[i])) return static_cast<Level>(static_cast<int>(i) - 1);
    }
    int number = 0;
    // A number must fill the whole text and fit Level's int8_t: "3" gives Error, while "3x" stops
    // early and "200" is out of range. It need not match a named level.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec == std::errc{} && end == text.data() + text.size() && !text.empty() && number >= -128 && number <= 127)
        return static_cast<Level>(static_cast<int8_t>(number));
    return std::nullopt;
}

void AppendJsonString(std::string& out, std::string_view text) {
    xstrings::AppendJsonString(out, text, xstrings::JsonStyle::Plain);
}

Field Str(std::string_view key, std::string_view value) {
    Field f{std::string(key), {}};
    f.json.reserve(value.size() + 2);
    AppendJsonString(f.json, value);
    return f;
}

Field Int(std::string_view key, int64_t value) { return Field{std::string(key), std::to_string(value)}; }

Field Bool(std::string_view key, bool value) { return Field{std::string(key), value ? "true" : "false"}; }

Field Strs(std::string_view key, const std::vector<std::string>& values) {
    Field f{std::string(key), "["};
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) f.json.push_back(',');
        AppendJsonString(f.json, values[i]);
    }
    f.json.push_back(']');
    return f;
}

Field Err(const util::Error& error) { return Str("error", error.message); }

std::string FormatTimeUTC(std::chrono::system_clock::time_point time) {
    std::time_t secs;
    long nanos;
    splitTime(time, secs, nanos);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    std::string out;
    out.reserve(32);
    appendDateTime(out, tm, nanos);
    out.push_back('Z');
    return out;
}

std::string FormatTimeLocal(std::chrono::system_clock::time_point time) {
    std::time_t secs;
    long nanos;
    splitTime(time, secs, nanos);
    std::tm tm{};
    localtime_r(&secs, &tm);
    std::string out;
    out.reserve(40);
    appendDateTime(out, tm, nanos);
    long offset = tm.tm_gmtoff;
    if (offset == 0) {
        out.push_back('Z');
    } else {
        char buf[32];
        // The sign is printed separately, so the division works on the magnitude: -12600 s becomes
        // -03:30.
        long a = offset < 0 ? -offset : offset;
        std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
        out += buf;
    }
    return out;
}

std::chrono::system_clock::time_point utcNow() { return std::chrono::system_clock::now(); }

Logger::Logger(std::shared_ptr<const LineWriter> output, Level level) : output_(std::move(output)), level_(level) {}

// The member is stored encoded, so write can paste context_ in unchanged. A repeated key is added
// again, not replaced.
Logger Logger::With(std::string_view key, std::string_view value) const {
    Logger child = *this;
    child.context_.push_back(',');
    AppendJsonString(child.context_, key);
    child.context_.push_back(':');
    AppendJsonString(child.context_, value);
    return child;
}

Logger Logger::WithLevel(Level level) const {
    Logger child = *this;
    child.level_ = level;
    return child;
}

// A default-constructed logger has no output and refuses everything. Disabled is refused as an
// event level too, since its value 7 would otherwise pass the comparison. With threshold Warn (2),
// Error (3) passes and Info (1) does not.
bool Logger::Enabled(Level level) const {
    return output_ && level_ != Level::Disabled && level != Level::Disabled && level >= level_;
}

void Logger::Log(Level level, std::string_view message, std::initializer_list<Field> fields) const {
    if (!Enabled(level)) return;
    write(level, message, fields.begin(), fields.end());
}

void Logger::Log(Level level, std::string_view message, const std::vector<Field>& fields) const {
    if (!Enabled(level)) return;
    write(level, message, fields.data(), fields.data() + fields.size());
}

void Logger::write(Level level, std::string_view message, const Field* begin, const Field* end) const {
    std::string line;
    size_t size = 64 + context_.size() + message.size();
    // The 4 covers a key's comma, colon and two quotes. The sum is only an estimate, as escaping
    // can lengthen the text.
    for (const Field* f = begin; f != end; ++f) size += f->key.size() + f->json.size() + 4;
    line.reserve(size);
    line += '{';
    std::string_view name = LevelName(level);
    if (!name.empty()) {
        line += "\"level\":";
        AppendJsonString(line, name);
    }
    // Each member from here on brings its own comma, so without a level the line starts with {,
    // and the check at the end removes index 1.
    line += context_;
    for (const Field* f = begin; f != end; ++f) {
        line.push_back(',');
        AppendJsonString(line, f->key);
        line.push_back(':');
        line += f->json;
    }
    line += ",\"time\":\"";
    line += FormatTimeUTC(utcNow());
    line.push_back('"');
    if (!message.empty()) {
        line += ",\"message\":";
        AppendJsonString(line, message);
    }
    line += "}\n";
    if (line[1] == ',') line.erase(1, 1);  // no level member: drop the leading comma
    (*output_)(line);
}

// The local static is built once, on the first call, even when threads race to it.
const Logger& Default() {
    static const Logger logger(std::make_shared<const LineWriter>([](std::string_view line) {
                                   // One write per line keeps concurrent lines whole.
                                   ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
                                   (void)ignored;
                               }),
                               Level::Trace);
    return logger;
}

}  // namespace xlog
