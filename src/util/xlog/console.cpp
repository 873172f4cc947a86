#include "util/xlog/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>

#include "util/xlog/logger.h"

namespace xlog {

namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kMagenta = "\x1b[35m";
constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kGrey = "\x1b[90m";

void appendColored(std::string& out, std::string_view text, std::string_view colorCode, bool color) {
    if (!color || colorCode.empty()) {
        out += text;
        return;
    }
    out += colorCode;
    out += text;
    out += kReset;
}

std::optional<Level> levelFromName(std::string_view name) {
    for (int i = -1; i <= 5; ++i) {
        if (LevelName(static_cast<Level>(i)) == name) return static_cast<Level>(i);
    }
    return std::nullopt;
}

std::string_view levelColor(std::optional<Level> level) {
    if (!level) return kBold;
    switch (*level) {
        case Level::Trace:
            return kMagenta;
        case Level::Debug:
            return kYellow;
        case Level::Info:
            return kGreen;
        case Level::Warn:
            return kRed;
        default:
            return kBold;  // error and above: bold
    }
}

// Parses the logger's "YYYY-MM-DDTHH:MM:SS[.fraction]Z" form (UTC).
std::optional<std::time_t> parseUtcSeconds(std::string_view text) {
    int year, month, day, hour, minute, second;
    std::string copy(text);
    int consumed = 0;
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6)
        return std::nullopt;
    std::string_view rest = text.substr(static_cast<size_t>(consumed));
    if (!rest.empty() && rest.front() == '.') {
        size_t i = 1;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
        rest.remove_prefix(i);
    }
    if (rest != "Z") return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return timegm(&tm);
}

// Local RFC 3339 with seconds and the zone offset ("Z" when the offset is zero).
std::string consoleTime(const nlohmann::json& value) {
    if (!value.is_string()) return "<nil>";
    const auto& text = value.get_ref<const std::string&>();
    auto secs = parseUtcSeconds(text);
    if (!secs) return text;
    return FormatTimeLocal(std::chrono::system_clock::from_time_t(*secs));
}

bool needsQuotes(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (c <= ' ' || c == '"' || c == '\\' || c == '=' || c == 0x7f) return true;
    }
    return false;
}

void appendValue(std::string& out, const nlohmann::json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (needsQuotes(text)) {
            AppendJsonString(out, text);
        } else {
            out += text;
        }
        return;
    }
    out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void appendField(std::string& out, const std::string& key, const nlohmann::json& value, bool color) {
    out.push_back(' ');
    bool isError = key == "error";
    appendColored(out, key + "=", isError ? kRed : kCyan, color);
    if (isError && color) {
        out += kRed;
        appendValue(out, value);
        out += kReset;
    } else {
        appendValue(out, value);
    }
}

}  // namespace

std::string FormatConsoleLine(std::string_view jsonLine, bool color) {
    nlohmann::json event = nlohmann::json::parse(jsonLine, nullptr, false);
    if (event.is_discarded() || !event.is_object()) {
        std::string raw(jsonLine);
        if (raw.empty() || raw.back() != '\n') raw.push_back('\n');
        return raw;
    }
    std::string out;
    out.reserve(jsonLine.size() + 32);
    appendColored(out, consoleTime(event.contains("time") ? event["time"] : nlohmann::json()), kGrey, color);
    out.push_back(' ');

    std::optional<Level> level;
    if (auto it = event.find("level"); it != event.end() && it->is_string())
        level = levelFromName(it->get<std::string>());
    appendColored(out, level ? LevelShortName(*level) : std::string_view("???"), levelColor(level), color);

    if (auto it = event.find("message"); it != event.end()) {
        out.push_back(' ');
        if (it->is_string()) {
            appendColored(out, it->get_ref<const std::string&>(), kBold, color);
        } else {
            appendValue(out, *it);
        }
    }
    // nlohmann's object keeps its keys sorted, which is the console's field order.
    if (auto it = event.find("error"); it != event.end()) appendField(out, "error", *it, color);
    for (const auto& [key, value] : event.items()) {
        if (key == "level" || key == "time" || key == "message" || key == "error") continue;
        appendField(out, key, value, color);
    }
    out.push_back('\n');
    return out;
}

Writer createConsoleWriter(bool noColor) {
    bool color = !noColor && ::isatty(STDERR_FILENO) == 1;
    return [color](std::string_view bytes) -> util::Result<size_t> {
        std::string line = FormatConsoleLine(bytes, color);
        size_t done = 0;
        while (done < line.size()) {
            ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return util::Fail("write /dev/stderr: failed");
            }
            done += static_cast<size_t>(n);
        }
        return bytes.size();
    };
}

}  // namespace xlog
