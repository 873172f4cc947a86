/*
 * Feeds JSON event lines to the console formatter and compares the text that comes out, then runs
 * the console sink on a captured or blocked standard error. The formatter tests pin the zone
 * first, because times are printed in local time. One table of hostile byte sequences serves both
 * escape tests: first through AppendTerminalText alone, then through every place in an event where
 * text can appear. The sink tests log through a real logger, so they must flush or poll before
 * they look at the output, and they redirect descriptor 2 before the sinks are created.
 */
#include "util/xlog/console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/testutil.h"
#include "util/xlog/sinks.h"
#include "xlog/stderr_capture.h"

namespace {

// Pins the local zone for the duration of a test (POSIX rule, no zone database needed).
class LocalZone {
public:
    explicit LocalZone(const char* tz) {
        // The old value is copied before setenv runs, since setenv may overwrite the storage
        // getenv points into. The comma keeps both assignments under the if, so hadTz_ stays false
        // when TZ was unset and the destructor removes the variable instead of setting it to an
        // empty string.
        if (const char* old = std::getenv("TZ")) saved_ = old, hadTz_ = true;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~LocalZone() {
        if (hadTz_) ::setenv("TZ", saved_.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string saved_;
    bool hadTz_ = false;
};

// The rule puts late June in summer time, so 01:48:43Z is shown as 03:48:43+02:00 and the fraction
// is dropped. The fields arrive unsorted, and error still comes first. Only the value with a space
// gets quotes.
TEST(ConsoleLine, LocalTimeShortLevelMessageThenSortedFieldsWithErrorFirst) {
    LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    std::string event = R"({"level":"info","session.id":"abc","b":"x y","a":1,"error":"boom","ok":true,)"
                        R"("time":"2024-06-27T01:48:43.123456Z","message":"hello"})"
                        "\n";
    EXPECT_EQ(xlog::FormatConsoleLine(event, false),
              "2024-06-27T03:48:43+02:00 INF hello error=boom a=1 b=\"x y\" ok=true session.id=abc\n");
}

TEST(ConsoleLine, LevelsZonesAndMissingMessage) {
    // A POSIX zone string counts hours west of Greenwich as positive, the reverse of the printed
    // offset: "<+0530>-5:30" gives +05:30 and EST5EDT in January gives -05:00. With no message,
    // the line ends right after the level, without a trailing space.
    struct Case {
        const char* tz;
        const char* level;
        const char* expected;
    } cases[] = {
        {"UTC0", "trace", "2024-01-05T10:00:00Z TRC\n"},
        {"UTC0", "debug", "2024-01-05T10:00:00Z DBG\n"},
        {"EST5EDT,M3.2.0,M11.1.0", "warn", "2024-01-05T05:00:00-05:00 WRN\n"},
        {"<+0530>-5:30", "error", "2024-01-05T15:30:00+05:30 ERR\n"},
        {"UTC0", "fatal", "2024-01-05T10:00:00Z FTL\n"},
        {"UTC0", "panic", "2024-01-05T10:00:00Z PNC\n"},
    };
    for (const auto& c : cases) {
        LocalZone zone(c.tz);
        std::string event = std::string(R"({"level":")") + c.level + R"(","time":"2024-01-05T10:00:00.5Z"})" + "\n";
        EXPECT_EQ(xlog::FormatConsoleLine(event, false), c.expected) << c.tz << " " << c.level;
    }
}

// The clock holds about 292 years either side of 1970; a time outside is shown as written.
TEST(ConsoleLine, ATimeTheClockCannotHoldIsShownAsWritten) {
    // With 64-bit nanoseconds the range runs from 1677 to 2262, so one sample lies past each end.
    // Converting either would overflow; the text is kept instead, including the .123 that a
    // converted time would lose.
    LocalZone zone("UTC0");
    for (const char* time : {"4052-12-16T10:50:08.123Z", "1601-01-01T00:00:00Z"}) {
        const std::string event = std::string(R"({"level":"info","time":")") + time + R"("})" + "\n";
        EXPECT_EQ(xlog::FormatConsoleLine(event, false), std::string(time) + " INF\n");
    }
}

TEST(ConsoleLine, ColourOnlyWhenAsked) {
    std::string event = R"({"level":"error","error":"x","time":"2024-01-05T10:00:00Z","message":"m"})"
                        "\n";
    // Both directions are checked on the same event: without the coloured case, a formatter that
    // never wrote colour would pass.
    EXPECT_NE(xlog::FormatConsoleLine(event, true).find("\x1b["), std::string::npos);
    EXPECT_EQ(xlog::FormatConsoleLine(event, false).find("\x1b"), std::string::npos);
}

TEST(ConsoleSink, WritesPlainConsoleLinesToStandardErrorWhenItIsNoTerminal) {
    testcollector::StderrCapture capture;
    auto created = xlog::CreateWithSinks(xlog::CreateConfig(xlog::Level::Info, false, "", "", std::nullopt));
    created.logger.Debug("hidden");
    created.logger.Info("shown", {xlog::Str("k", "v")});
    // Lines are written behind the logger's back by the sink, so the flush must succeed before
    // standard error is restored. Otherwise "shown" could miss the capture, and the absence of
    // "hidden" would prove nothing.
    ASSERT_TRUE(created.sinks->Flush(std::chrono::seconds(5)));
    capture.Restore();
    std::string text = capture.Text();
    EXPECT_NE(text.find(" INF shown k=v\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_EQ(text.find("\x1b"), std::string::npos);  // colour needs a terminal
    EXPECT_EQ(text.find('{'), std::string::npos);     // console form, not JSON
}

// Sequences a tunnel or a log message could carry to drive the terminal, and how each is shown.
struct Hostile {
    const char* name;
    // A std::string rather than a char pointer, so that the NUL case can carry its zero byte with
    // an explicit length of 3.
    std::string raw;
    std::string shown;  // escaped by AppendTerminalText
};

const std::vector<Hostile>& hostileCases() {
    static const std::vector<Hostile> cases = {
        {"clear screen", "a\x1b[2J\x1b[3J\x1b[Hb", "a\\x1b[2J\\x1b[3J\\x1b[Hb"},
        {"window title", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"clipboard write", "\x1b]52;c;ZWNobyBoaQ==\x1b\\", "\\x1b]52;c;ZWNobyBoaQ==\\x1b\\"},
        {"device status report", "\x1b[6n", "\\x1b[6n"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"C1 control sequence introducer",
         "\xc2\x9b"
         "2J",
         "\\u009b2J"},
        {"lone 8-bit CSI byte",
         "\x9b"
         "2J",
         "\\x9b2J"},
        {"cut UTF-8", "\xe2\x82", "\\xe2\\x82"},
        {"DEL, bell, backspace", "\x7f\x07\x08", "\\x7f\\x07\\x08"},
        {"line ends", "one\r\ntwo\rthree", "one\\r\\ntwo\\rthree"},
        {"tab and text stay", "a\tb \xc3\xa9 \xe2\x82\xac \xc2\xa0", "a\tb \xc3\xa9 \xe2\x82\xac \xc2\xa0"},
    };
    return cases;
}

TEST(ConsoleEscape, EveryControlCharacterButTabIsShownAsItsEscape) {
    for (const auto& c : hostileCases()) {
        SCOPED_TRACE(c.name);
        // The prefix shows that the function appends and leaves what is already in the string
        // alone.
        std::string out = "kept:";
        xlog::AppendTerminalText(out, c.raw);
        EXPECT_EQ(out, "kept:" + c.shown);
        EXPECT_THAT(testutil::TerminalControlBytes(out, false), ::testing::IsEmpty());
    }
}

// Message, field value, field name and a line that is no JSON: nothing reaches the terminal raw.
TEST(ConsoleEscape, NoPartOfAnEventReachesTheTerminalRaw) {
    LocalZone zone("UTC0");
    for (const auto& c : hostileCases()) {
        SCOPED_TRACE(c.name);
        std::string event = R"({"level":"info","time":"2024-01-05T10:00:00Z","message":)";
        xlog::AppendJsonString(event, c.raw);
        event += ",\"value\":";
        xlog::AppendJsonString(event, c.raw);
        event += ",";
        // The "key" prefix keeps this name distinct from the fixed fields, even for a case whose
        // raw text is short. The name goes through the JSON escaper too, so the event stays
        // parseable and the formatter has to do the terminal escaping itself.
        xlog::AppendJsonString(event, "key" + c.raw);
        event += ":1}\n";
        for (bool color : {false, true}) {
            std::string line = xlog::FormatConsoleLine(event, color);
            ASSERT_TRUE(line.ends_with("\n"));
            // The closing line feed is the one control byte a line may end with, so it is taken
            // off before the scan for control bytes.
            line.pop_back();
            if (color) {
                // Its own colour codes are the only escape sequences written.
                line = std::regex_replace(line, std::regex("\x1b\\[[0-9;]*m"), "");
            }
            EXPECT_THAT(testutil::TerminalControlBytes(line, false), ::testing::IsEmpty()) << line;
        }
        // Text that is no JSON is shown whole and escaped, apart from its final line feed. In the
        // "line ends" case the inner \r\n becomes visible text while the last feed still ends the
        // line.
        const std::string raw = xlog::FormatConsoleLine(c.raw + "\n", false);
        EXPECT_EQ(raw, c.shown + "\n");
    }
    // A message that is well-formed text is shown with its escapes in place.
    std::string event = R"({"level":"info","time":"2024-01-05T10:00:00Z","message":"a\u001b[2Jb\u0000c"})"
                        "\n";
    EXPECT_EQ(xlog::FormatConsoleLine(event, false).substr(21), "INF a\\x1b[2Jb\\x00c\n");
}

// The logger's own lines are read by the quick flat reader; whatever it takes, the full JSON
// parser reads alike, and what it declines, the parser decides.
TEST(ConsoleLine, TheFlatReaderTakesTheLoggersLinesAndReadsThemAsTheParserDoes) {
    using xlog::EventFields;
    struct Case {
        const char* name;
        std::string line;
        bool flat;                        // the flat reader takes it
        // Fields are expected in name order, each with its text and a flag that is true for JSON
        // strings. nullopt means the parser refuses the line as well. Numbers are shown as the
        // parser prints them, 1.50 as 1.5 and 1e2 as 100.0, so a reader that copied the digits
        // would differ; those are lines the flat reader must decline.
        std::optional<EventFields> full;  // what the parser reads
    } cases[] = {
        {"a logged line",
         R"({"level":"info","n":-12,"ok":true,"z":null,"message":"a \"b\" \\ \u001b\t\/ \b\f\n\r )"
         "\xc3\xa9"
         R"("})"
         "\n",
         true,
         EventFields{{"level", "info", true},
                     {"message", "a \"b\" \\ \x1b\t/ \b\f\n\r \xc3\xa9", true},
                     {"n", "-12", false},
                     {"ok", "true", false},
                     {"z", "null", false}}},
        {"space between tokens", " { \"b\" : 0 ,\t\"a\":\"x\" }\r\n", true,
         EventFields{{"a", "x", true}, {"b", "0", false}}},
        {"a repeated key keeps its last value", R"({"a":"1","b":2,"a":"3"})", true,
         EventFields{{"a", "3", true}, {"b", "2", false}}},
        {"no fields", "{}", true, EventFields{}},
        {"a list", R"({"a":["x",1]})", false, EventFields{{"a", R"(["x",1])", false}}},
        {"a fraction", R"({"a":1.50})", false, EventFields{{"a", "1.5", false}}},
        {"an exponent", R"({"a":1e2})", false, EventFields{{"a", "100.0", false}}},
        {"minus zero", R"({"a":-0})", false, EventFields{{"a", "0", false}}},
        {"a number past 64 bits", R"({"a":123456789012345678901})", false,
         EventFields{{"a", "1.2345678901234568e+20", false}}},
        {"an escape beyond ASCII", R"({"a":"\u00e9"})", false, EventFields{{"a", "\xc3\xa9", true}}},
        {"a leading zero", R"({"a":01})", false, std::nullopt},
        {"invalid UTF-8", "{\"a\":\"\xff\"}", false, std::nullopt},
        {"a raw control character", "{\"a\":\"\x01\"}", false, std::nullopt},
        {"a cut line", R"({"a":"x)", false, std::nullopt},
        {"text after the object", R"({"a":1} x)", false, std::nullopt},
        {"no object", R"(["a"])", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto flat = xlog::ReadEventFields(c.line, xlog::EventReader::Flat);
        // For Flat only taking or declining is checked. Either has to match the full parser in
        // both situations, also where the answer is nullopt.
        EXPECT_EQ(flat.has_value(), c.flat);
        EXPECT_EQ(xlog::ReadEventFields(c.line, xlog::EventReader::Full), c.full);
        EXPECT_EQ(xlog::ReadEventFields(c.line, xlog::EventReader::Either), c.full);
    }
}

// Standard error that nobody reads holds no logging thread; once it is read again, the lines
// that did not fit are counted in one line before the next.
TEST(ConsoleSink, LinesDroppedWhileStandardErrorWasBlockedAreCountedOnceItDrains) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // Keeps the real standard error so it can be put back. After the dup2 and close, descriptor 2
    // is the pipe's write end in this process.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    // The padding alone comes to 300,000 bytes, far beyond a default Linux pipe of 64 KiB, and
    // nothing reads until the loop has ended. If logging waited for the reader, the loop would
    // never finish.
    constexpr int kLines = 5000;
    std::string text;
    {
        auto created = xlog::CreateWithSinks(xlog::CreateConfig(xlog::Level::Info, false, "", "", std::nullopt));
        for (int i = 0; i < kLines; ++i) {
            created.logger.Info("line " + std::to_string(i) + " of the flood",
                                {xlog::Str("pad", std::string(60, 'p'))});
        }
        // Read what comes until the last line, which proves the ring drained.
        const std::string last = " INF line " + std::to_string(kLines - 1) + " of the flood";
        while (text.find(last) == std::string::npos) {
            pollfd p{fds[0], POLLIN, 0};
            // Waits at most 20 seconds for more data, so a sink that stalls fails the checks below
            // instead of hanging the test. The search runs over all text so far, which finds a
            // marker split between two reads.
            if (::poll(&p, 1, 20000) <= 0) break;
            char buffer[65536];
            ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
    }
    ::close(fds[0]);
    // Each line was either shown or counted; a note may come more than once, as the sink falls
    // behind more than once.
    const std::regex note(R"((?:^|\n)\[(\d+) lines dropped: standard error did not take them\]\n)");
    long dropped = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), note), end; it != end; ++it) dropped += std::stol((*it)[1]);
    // Proves that the pipe really filled up; with nothing dropped, the sum below would hold
    // without testing the notes.
    EXPECT_GT(dropped, 0) << text.substr(0, 500);
    long shown = 0;
    for (size_t at = text.find(" of the flood"); at != std::string::npos; at = text.find(" of the flood", at + 1))
        ++shown;
    // If 700 lines were shown, for example, the notes must add up to 4300: no line vanishes
    // uncounted and none is counted twice.
    EXPECT_EQ(shown + dropped, kLines);
}

TEST(ConsoleSink, DefaultCreateIsConsoleOnlyAtInfo) {
    testcollector::StderrCapture capture;
    xlog::Logger logger = xlog::Create();
    EXPECT_EQ(logger.GetLevel(), xlog::Level::Info);
    logger.Info("from the default");
    // Create returns just the logger, with no sinks to flush, so the test polls the capture until
    // the line appears.
    ASSERT_TRUE(testutil::WaitFor([&] { return capture.Text().find(" INF from the default\n") != std::string::npos; }));
}

}  // namespace
