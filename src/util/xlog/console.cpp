/*
 * Turns the logger's JSON event lines into readable console lines and builds the buffered writers
 * that print them. FormatConsoleLine gets an event as fields sorted by key, from a small flat
 * reader or, when that declines, from the full JSON parser; a line neither accepts is printed as
 * escaped text. Event text passes through AppendTerminalText, so the escape sequences in a console
 * line are the colour codes defined here. NewConsoleSink joins this formatter to standard error
 * through NewTerminalWriter, whose sink runs on the ring's drain thread and shares a counter of
 * dropped lines with the logging threads.
 */
#include "util/xlog/console.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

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

// Writes a fixed number of digits, highest first, and ignores bits above them: 0x1b with two
// digits takes shift 4, then 0, giving "1b".
void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xf]);
}

// Only the colour codes of this file reach the terminal as escape sequences; `text` is escaped.
void appendColored(std::string& out, std::string_view text, std::string_view colorCode, bool color) {
    // Without colour the text is still escaped; only the codes are left out.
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
    // The copy supplies the terminating zero that sscanf needs and a string_view lacks. %n is not
    // counted in the result, so a full match is 6, and only then is `consumed` set.
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6)
        return std::nullopt;
    std::string_view rest = text.substr(static_cast<size_t>(consumed));
    if (!rest.empty() && rest.front() == '.') {
        // Fraction digits are dropped, since the console shows whole seconds.
        size_t i = 1;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
        rest.remove_prefix(i);
    }
    // Only UTC is taken; a time ending in "+02:00" is refused, and the caller then prints it as
    // written.
    if (rest != "Z") return std::nullopt;
    std::tm tm{};
    // tm counts years from 1900 and months from 0: March 2024 is 124 and 2.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the parts as UTC, where mktime would apply the local zone. Parts out of range
    // carry over instead of failing: second 60 becomes the next minute.
    return timegm(&tm);
}

// A binary search, so the fields must be sorted by key, as both readers leave them. The pointer
// refers into `fields` and lasts only while that is unchanged.
const EventField* findField(const EventFields& fields, std::string_view key) {
    auto it = std::lower_bound(fields.begin(), fields.end(), key,
                               [](const EventField& f, std::string_view k) { return f.key < k; });
    return it != fields.end() && it->key == key ? &*it : nullptr;
}

// Reads the events the logger writes: one flat JSON object of strings, whole numbers, true,
// false and null, in ASCII or well-formed UTF-8, without a "\u" escape beyond ASCII. Anything
// else (nesting, fractions, a malformed line) it declines, and the full JSON parser decides:
// both give the same fields for whatever this one reads, and this one builds no tree.
class FlatEventReader {
public:
    // Keeps a view, so the text must outlive the reader. The position is never reset: use one
    // reader for one Read.
    explicit FlatEventReader(std::string_view text) : text_(text) {}

    std::optional<EventFields> Read() {
        EventFields fields;
        skipSpace();
        if (!take('{')) return std::nullopt;
        skipSpace();
        if (!take('}')) {
            for (;;) {
                EventField field;
                // A key is required after each comma, so a trailing comma as in {"a":1,} is
                // declined.
                if (!readString(field.key)) return std::nullopt;
                skipSpace();
                if (!take(':')) return std::nullopt;
                skipSpace();
                if (!readValue(field)) return std::nullopt;
                fields.push_back(std::move(field));
                skipSpace();
                if (take('}')) break;
                if (!take(',')) return std::nullopt;
                skipSpace();
            }
        }
        skipSpace();
        // Anything but white space after the closing brace declines the line.
        if (at_ != text_.size()) return std::nullopt;
        // The sort must be stable: equal keys stay in input order, and the loop below keeps the
        // last of them. {"a":1,"a":2} gives a=2.
        std::stable_sort(fields.begin(), fields.end(),
                         [](const EventField& a, const EventField& b) { return a.key < b.key; });
        EventFields unique;
        unique.reserve(fields.size());
        for (auto& field : fields) {
            if (!unique.empty() && unique.back().key == field.key) unique.pop_back();
            unique.push_back(std::move(field));
        }
        return unique;
    }

private:
    // Moves on only when the character matches, so a failed try costs nothing and another can
    // follow.
    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) return ++at_, true;
        return false;
    }
    void skipSpace() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    // Does not look at what follows the word; in "truex" the "x" is refused by Read, which expects
    // a comma or a brace.
    bool takeWord(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    bool readValue(EventField& field) {
        if (at_ >= text_.size()) return false;
        const char c = text_[at_];
        // The flag is set before the string is read, and keeps the string "true" apart from the
        // bare word.
        if (c == '"') return field.isString = true, readString(field.text);
        for (std::string_view word : {"true", "false", "null"}) {
            if (takeWord(word)) return field.text = word, true;
        }
        // A whole number as the parser would print it back: no "-0", no fraction or exponent,
        // and few enough digits to stay an integer.
        const size_t start = at_;
        // The sign is optional, so the result is not needed; `digits` marks where the number
        // proper begins.
        take('-');
        const size_t digits = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        const size_t count = at_ - digits;
        // Eighteen digits always fit in 64 bits. "0" and "-5" pass, while "-0", "007" and a lone
        // "-" are declined. The count is tested first, so text_[digits] is not read past the end.
        if (count == 0 || count > 18 || (text_[digits] == '0' && (count > 1 || digits != start))) return false;
        // Catches "1.5" and "1e3" after their whole part; the full parser then decides how they
        // are printed.
        if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return false;
        field.text = text_.substr(start, at_ - start);
        return true;
    }

    bool readString(std::string& out) {
        if (!take('"')) return false;
        for (;;) {
            // Plain ASCII is appended a run at a time; the scan stops at a quote, a backslash, a
            // control or a byte above ASCII, each handled below.
            const size_t plain = at_;
            while (at_ < text_.size()) {
                const auto byte = static_cast<unsigned char>(text_[at_]);
                if (byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80) break;
                ++at_;
            }
            out.append(text_.substr(plain, at_ - plain));
            // The text ended before the closing quote.
            if (at_ >= text_.size()) return false;
            const auto byte = static_cast<unsigned char>(text_[at_]);
            if (byte == '"') return ++at_, true;
            // JSON requires control characters to be escaped, so a raw one makes the line
            // malformed.
            if (byte < 0x20) return false;
            if (byte >= 0x80) {
                // A length of 0 marks a malformed sequence; a good one is copied whole, so its
                // later bytes are not examined as characters.
                const size_t length = xstrings::Utf8SequenceLength(text_, at_);
                if (length == 0) return false;
                out.append(text_.substr(at_, length));
                at_ += length;
                continue;
            }
            ++at_;  // the backslash
            if (!readEscape(out)) return false;
        }
    }

    // What follows a backslash, into `out`. A "\u" escape is taken only for ASCII: beyond it the
    // parser decides.
    bool readEscape(std::string& out) {
        // The one-character escapes and what each stands for, in the same order.
        static constexpr std::string_view kEscapes = "\"\\/bfnrt";
        static constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
        if (at_ >= text_.size()) return false;
        const char escape = text_[at_++];
        // The two strings must stay aligned: 'n' is at index 5 in the first, and index 5 of the
        // second is the newline.
        if (const size_t k = kEscapes.find(escape); k != std::string_view::npos) {
            out.push_back(kMeanings[k]);
            return true;
        }
        // The length is checked once here, so the loop can read four digits without a bounds test.
        if (escape != 'u' || text_.size() - at_ < 4) return false;
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[at_++];
            const int digit = h >= '0' && h <= '9'   ? h - '0'
                              : h >= 'a' && h <= 'f' ? h - 'a' + 10
                              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                     : -1;
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        if (value >= 0x80) return false;
        out.push_back(static_cast<char>(value));
        return true;
    }

    std::string_view text_;
    size_t at_ = 0;
};

std::optional<EventFields> readFull(std::string_view jsonLine) {
    // The last argument turns parse exceptions off; a malformed line comes back as a discarded
    // value instead.
    nlohmann::json event = nlohmann::json::parse(jsonLine, nullptr, false);
    if (event.is_discarded() || !event.is_object()) return std::nullopt;
    EventFields fields;
    fields.reserve(event.size());
    // nlohmann's object keeps its keys sorted and once each.
    for (const auto& [key, value] : event.items()) {
        if (value.is_string()) {
            fields.push_back({key, value.get<std::string>(), true});
        } else {
            // Numbers, words and nested values are kept as compact JSON text. The replace handler
            // makes dump substitute malformed UTF-8 instead of throwing.
            fields.push_back({key, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), false});
        }
    }
    return fields;
}

// Local RFC 3339 with seconds and the zone offset ("Z" when the offset is zero).
std::string consoleTime(const EventField* field) {
    if (!field || !field->isString) return "<nil>";
    auto secs = parseUtcSeconds(field->text);
    // The clock counts nanoseconds in 64 bits: about 292 years either side of 1970.
    const auto limit =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max()).count();
    // Converting a time beyond the limit would overflow the clock's counter, so it is shown as
    // written, as is one that does not parse.
    if (!secs || *secs >= limit || *secs <= -limit) return field->text;
    return FormatTimeLocal(std::chrono::system_clock::from_time_t(*secs));
}

// Finds text that would blur where a key=value pair ends: "a b" and "a=b" need quotes, "abc" does
// not. Empty text gets none and prints as "key=".
bool needsQuotes(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (c <= ' ' || c == '"' || c == '\\' || c == '=' || c == 0x7f) return true;
    }
    return false;
}

// JSON escapes C0 controls but lets DEL and C1 characters through: the text is escaped again.
void appendValue(std::string& out, const EventField& value) {
    // Only strings are quoted; a nested object prints as its JSON text. Quoting comes before
    // terminal escaping, which works on the finished text.
    if (value.isString && needsQuotes(value.text)) {
        std::string quoted;
        AppendJsonString(quoted, value.text);
        AppendTerminalText(out, quoted);
        return;
    }
    AppendTerminalText(out, value.text);
}

void appendField(std::string& out, const std::string& key, const EventField& value, bool color) {
    out.push_back(' ');
    bool isError = key == "error";
    appendColored(out, key + "=", isError ? kRed : kCyan, color);
    // An error's value is red like its key, with the codes placed around appendValue because it
    // adds none itself.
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
        // A write may take only part of the bytes, so the rest is offered again, and a call
        // interrupted by a signal is repeated. On any other error, part of the text may already be
        // out.
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Colour needs a terminal on standard error; a pipe or a file gets plain text.
bool consoleColor(bool noColor) { return !noColor && ::isatty(STDERR_FILENO) == 1; }

}  // namespace

// Appends the text in a form that stays on one line and cannot steer the terminal: tabs and valid
// UTF-8 pass, other control characters become visible escapes. A backslash is copied as it is, so
// the result cannot be turned back into the input.
void AppendTerminalText(std::string& out, std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        // Printable ASCII, nearly all of a line, is copied a run at a time.
        const size_t plain = at;
        while (at < text.size() && static_cast<unsigned char>(text[at]) >= 0x20 &&
               static_cast<unsigned char>(text[at]) < 0x7f)
            ++at;
        out.append(text.substr(plain, at - plain));
        if (at == text.size()) break;
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '\t') {
            out.push_back('\t');
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte < 0x80) {
            appendHex(out, "\\x", byte, 2);  // the other C0 bytes and DEL
        } else if (size_t length = xstrings::Utf8SequenceLength(text, at); length == 0) {
            // A byte that starts no valid sequence is shown alone, and reading resumes at the next
            // one: a stray 0xff becomes "\xff".
            appendHex(out, "\\x", byte, 2);
        } else {
            // U+0080..U+009F are the two bytes 0xC2 0x80..0x9F.
            const auto second = static_cast<unsigned char>(text[at + 1]);
            if (byte == 0xc2 && second < 0xa0) {
                appendHex(out, "\\u", second, 4);
            } else {
                out.append(text.substr(at, length));
            }
            // The whole sequence is consumed here, so the single-byte step at the loop's end must
            // be skipped.
            at += length;
            continue;
        }
        ++at;
    }
}

std::optional<EventFields> ReadEventFields(std::string_view jsonLine, EventReader reader) {
    if (reader != EventReader::Full) {
        // With Flat, a declined line is final and gives no fields; with Either it goes on to the
        // full parser. Full skips this step.
        if (auto fields = FlatEventReader(jsonLine).Read(); fields || reader == EventReader::Flat) return fields;
    }
    return readFull(jsonLine);
}

std::string FormatConsoleLine(std::string_view jsonLine, bool color) {
    const std::optional<EventFields> event = ReadEventFields(jsonLine, EventReader::Either);
    if (!event) {
        // The line's own newline is removed first, or it would be printed as a visible "\n"; a
        // real one is added after escaping.
        if (!jsonLine.empty() && jsonLine.back() == '\n') jsonLine.remove_suffix(1);
        std::string line;
        AppendTerminalText(line, jsonLine);
        line.push_back('\n');
        return line;
    }
    std::string out;
    out.reserve(jsonLine.size() + 32);
    appendColored(out, consoleTime(findField(*event, "time")), kGrey, color);
    out.push_back(' ');

    std::optional<Level> level;
    if (const EventField* field = findField(*event, "level"); field && field->isString)
        level = levelFromName(field->text);
    appendColored(out, level ? LevelShortName(*level) : std::string_view("???"), levelColor(level), color);

    if (const EventField* message = findField(*event, "message")) {
        out.push_back(' ');
        // A string message is printed without quotes even when it has spaces, unlike the other
        // fields.
        if (message->isString) {
            appendColored(out, message->text, kBold, color);
        } else {
            appendValue(out, *message);
        }
    }
    // The fields are sorted by key, which is the console's field order.
    if (const EventField* error = findField(*event, "error")) appendField(out, "error", *error, color);
    for (const EventField& field : *event) {
        // These four have been placed already; skipping them here keeps them from appearing twice.
        if (field.key == "level" || field.key == "time" || field.key == "message" || field.key == "error") continue;
        appendField(out, field.key, field, color);
    }
    out.push_back('\n');
    return out;
}

std::shared_ptr<BufferedWriter> NewTerminalWriter(int fd, std::function<std::string(std::string_view)> format,
                                                  size_t capacity, std::string what) {
    // The ring counts each line it drops on the caller's thread; its own thread reports them.
    auto dropped = std::make_shared<std::atomic<uint64_t>>(0);
    // The descriptor is neither owned nor closed here. It must stay open while the drain thread
    // may write, which can be longer than the writer lives if a write hangs.
    Writer sink = [fd, format = std::move(format), what = std::move(what), dropped,
                   reported = uint64_t{0}](std::string_view line) mutable -> util::Result<size_t> {
        std::string bytes;
        // Reports only drops since the last notice, ahead of the next line: if 5 were reported and
        // the count is now 8, it says 3. Without a further line there is no notice.
        if (const uint64_t now = dropped->load(); now != reported) {
            bytes = "[" + std::to_string(now - reported) + " lines dropped: " + what + " did not take them]\n";
            reported = now;
        }
        bytes += format(line);
        if (!writeAll(fd, bytes)) return util::Fail("write to descriptor " + std::to_string(fd) + ": failed");
        // The sink's result counts bytes of the event line, not the longer or shorter text that
        // was written.
        return line.size();
    };
    // The callback gets a running total but adds one per call: calls are made outside the ring's
    // lock and may arrive out of order, which a sum does not mind. Both lambdas share ownership of
    // the counter, so it outlives whichever goes first.
    return std::make_shared<BufferedWriter>(std::move(sink), capacity, /*flushAtExit=*/true,
                                            [dropped](uint64_t) { dropped->fetch_add(1); });
}

std::shared_ptr<BufferedWriter> NewConsoleSink(bool noColor) {
    // Colour is decided once, when the sink is made, and not checked again for each line.
    auto format = [color = consoleColor(noColor)](std::string_view line) { return FormatConsoleLine(line, color); };
    return NewTerminalWriter(STDERR_FILENO, std::move(format), BufferedWriter::kCapacity, "standard error");
}

}  // namespace xlog
