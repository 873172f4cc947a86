#include "util/xlog/console.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>

#include "util/xlog/logger.h"
#include "util/xstrings/utf8.h"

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

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xf]);
}

// Only the colour codes of this file reach the terminal as escape sequences; `text` is escaped.
void appendColored(std::string& out, std::string_view text, std::string_view colorCode, bool color) {
    if (!color || colorCode.empty()) {
        AppendTerminalText(out, text);
        return;
    }
    out += colorCode;
    AppendTerminalText(out, text);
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

// JSON escapes C0 controls but lets DEL and C1 characters through: the text is escaped again.
void appendValue(std::string& out, const nlohmann::json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (needsQuotes(text)) {
            std::string quoted;
            AppendJsonString(quoted, text);
            AppendTerminalText(out, quoted);
        } else {
            AppendTerminalText(out, text);
        }
        return;
    }
    AppendTerminalText(out, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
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

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool consoleColor(bool noColor) { return !noColor && ::isatty(STDERR_FILENO) == 1; }

}  // namespace

void AppendTerminalText(std::string& out, std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte < 0x7f) {
            out.push_back(static_cast<char>(byte));
            ++at;
            continue;
        }
        if (byte == '\t') {
            out.push_back('\t');
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte < 0x80) {
            appendHex(out, "\\x", byte, 2);  // the other C0 bytes and DEL
        } else if (size_t length = xstrings::Utf8SequenceLength(text, at); length == 0) {
            appendHex(out, "\\x", byte, 2);
        } else {
            // U+0080..U+009F are the two bytes 0xC2 0x80..0x9F.
            const auto second = static_cast<unsigned char>(text[at + 1]);
            if (byte == 0xc2 && second < 0xa0) {
                appendHex(out, "\\u", second, 4);
            } else {
                out.append(text.substr(at, length));
            }
            at += length;
            continue;
        }
        ++at;
    }
}

std::string FormatConsoleLine(std::string_view jsonLine, bool color) {
    nlohmann::json event = nlohmann::json::parse(jsonLine, nullptr, false);
    if (event.is_discarded() || !event.is_object()) {
        if (!jsonLine.empty() && jsonLine.back() == '\n') jsonLine.remove_suffix(1);
        std::string line;
        AppendTerminalText(line, jsonLine);
        line.push_back('\n');
        return line;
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

std::shared_ptr<BufferedWriter> NewTerminalWriter(int fd, std::function<std::string(std::string_view)> format,
                                                  size_t capacity, std::string what) {
    // The ring counts each line it drops on the caller's thread; its own thread reports them.
    auto dropped = std::make_shared<std::atomic<uint64_t>>(0);
    Writer sink = [fd, format = std::move(format), what = std::move(what), dropped,
                   reported = uint64_t{0}](std::string_view line) mutable -> util::Result<size_t> {
        std::string bytes;
        if (const uint64_t now = dropped->load(); now != reported) {
            bytes = "[" + std::to_string(now - reported) + " lines dropped: " + what + " did not take them]\n";
            reported = now;
        }
        bytes += format(line);
        if (!writeAll(fd, bytes)) return util::Fail("write to descriptor " + std::to_string(fd) + ": failed");
        return line.size();
    };
    return std::make_shared<BufferedWriter>(std::move(sink), capacity, /*flushAtExit=*/true,
                                            [dropped](uint64_t) { dropped->fetch_add(1); });
}

std::shared_ptr<BufferedWriter> NewConsoleSink(bool noColor) {
    auto format = [color = consoleColor(noColor)](std::string_view line) { return FormatConsoleLine(line, color); };
    return NewTerminalWriter(STDERR_FILENO, std::move(format), BufferedWriter::kCapacity, "standard error");
}

}  // namespace xlog
