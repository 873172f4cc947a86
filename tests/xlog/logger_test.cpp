/*
 * Checks the structured logger through what it writes: a test logs into a testutil::LogCapture,
 * takes the finished lines back, and either parses them as JSON or searches the raw text. Parsing
 * shows the values a reader would get; the raw text shows which members are absent and how the
 * bytes were written. The time formatter and the level parser are called directly at the end, with
 * no logger between.
 */
#include "util/xlog/logger.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/testutil.h"

namespace {

TEST(LoggerEvent, MembersInOrderLevelContextFieldsTimeMessage) {
    testutil::LogCapture capture;
    // With returns a logger that carries the added pair, so the calls chain. These context pairs
    // must come out in the order they were added, after the level and before the event's own
    // fields.
    auto logger = capture.logger().With("session.id", "abc").With("application.name", "orvanezt");
    logger.Info("hello", {xlog::Str("k", "v"), xlog::Err(util::Error{"boom"})});
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    ASSERT_TRUE(line.ends_with("\n"));
    // ordered_json keeps members in the order they stand in the text. Plain nlohmann::json sorts
    // its keys, so the order check below would compare the sorted names instead.
    auto j = nlohmann::ordered_json::parse(line);
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"level", "session.id", "application.name", "k", "error", "time", "message"}));
    EXPECT_EQ(j["level"], "info");
    EXPECT_EQ(j["error"], "boom");
    EXPECT_EQ(j["message"], "hello");
}

TEST(LoggerEvent, EmptyMessageIsLeftOutAndLevelFilters) {
    testutil::LogCapture capture(xlog::Level::Info);
    capture.logger().Debug("hidden");
    // Warn is above the Info threshold, so this event is written even with no text. It must be the
    // one captured line, which also proves that the Debug event was dropped.
    capture.logger().Warn("");
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("\"message\""), std::string::npos);
    EXPECT_NE(lines[0].find("\"level\":\"warn\""), std::string::npos);
}

TEST(LoggerEvent, StringsAreEscapedAsJson) {
    testutil::LogCapture capture;
    // JSON forbids raw control characters, quotes and backslashes inside a string, so an unescaped
    // one would break the parse or change the text. The characters <&> need no escape and must
    // survive as well.
    capture.logger().Info("quote \" back \\ nl \n ctl \x01 <&>");
    auto j = nlohmann::json::parse(capture.Lines().at(0));
    EXPECT_EQ(j["message"], "quote \" back \\ nl \n ctl \x01 <&>");
}

// Bytes that are not UTF-8 (a tunnel's output may hold any) become U+FFFD, one per byte that
// starts no well-formed sequence; the line stays valid JSON wherever the bytes sit.
TEST(LoggerEvent, InvalidUtf8BecomesReplacementCharactersAndValidTextIsKept) {
    // The three bytes are the UTF-8 form of U+FFFD, so a lone bad byte grows to three bytes in the
    // line.
    const std::string R = "\xEF\xBF\xBD";
    const std::string kValid = "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xED\x9F\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF";
    struct Case {
        const char* name;
        std::string text, expected;
    } cases[] = {
        {"lone continuation",
         "a\x80"
         "b",
         "a" + R + "b"},
        {"truncated 2-byte",
         "a\xC3"
         "b",
         "a" + R + "b"},
        {"truncated 3-byte",
         "a\xE2\x82"
         "b",
         "a" + R + R + "b"},
        {"truncated 4-byte at the end", "a\xF0\x9F\x98", "a" + R + R + R},
        {"overlong 2-byte", "\xC0\xAF", R + R},
        {"overlong 3-byte", "\xE0\x80\xAF", R + R + R},
        {"overlong 4-byte", "\xF0\x80\x80\xAF", R + R + R + R},
        {"high surrogate", "\xED\xA0\x80", R + R + R},
        {"low surrogate", "\xED\xBF\xBF", R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"F5 lead byte", "\xF5\x80\x80\x80", R + R + R + R},
        {"FF", "x\xFFy", "x" + R + "y"},
        {"valid then invalid then valid", "\xC3\xA9\xFF\xE2\x82\xAC", "\xC3\xA9" + R + "\xE2\x82\xAC"},
        // U+00E9, U+20AC, U+1F600, the last before the surrogates, the first after them, the last of all.
        {"valid 2/3/4-byte and edges", kValid, kValid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::LogCapture capture;
        // The same text goes in as a context value, a message, a string field and a list element,
        // so a path that skips the repair shows up in one of the four checks below.
        capture.logger()
            .With("tunnel.connection.name", c.text)
            .Info(c.text, {xlog::Str("tunnel.connection.output", c.text), xlog::Strs("list", {c.text})});
        const std::string line = capture.Lines().at(0);
        // With exceptions turned off, a failed parse gives a discarded value, so the offending
        // line can be printed with the case's name.
        auto j = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << line;
        EXPECT_EQ(j["message"], c.expected);
        EXPECT_EQ(j["tunnel.connection.name"], c.expected);
        EXPECT_EQ(j["tunnel.connection.output"], c.expected);
        EXPECT_EQ(j["list"][0], c.expected);
        // Valid text is written as it is, not escaped.
        if (c.text == c.expected) {
            EXPECT_NE(line.find("\"message\":\"" + c.text + "\""), std::string::npos) << line;
        }
    }
}

TEST(LoggerTime, Rfc3339NanoUtcWithTrailingZerosDropped) {
    using namespace std::chrono;
    system_clock::time_point t{seconds(1719452923) + nanoseconds(123000000)};
    EXPECT_EQ(xlog::FormatTimeUTC(t), "2024-06-27T01:48:43.123Z");
    EXPECT_EQ(xlog::FormatTimeUTC(system_clock::time_point{seconds(1719452923)}), "2024-06-27T01:48:43Z");
    // 123000000 + 456789 = 123456789 nanoseconds, so all nine digits are significant and none is
    // dropped.
    EXPECT_EQ(xlog::FormatTimeUTC(t + nanoseconds(456789)), "2024-06-27T01:48:43.123456789Z");
}

TEST(LoggerLevels, ParseNamesAndNumbers) {
    EXPECT_EQ(xlog::ParseLevel("DEBUG"), xlog::Level::Debug);
    EXPECT_EQ(xlog::ParseLevel("warn"), xlog::Level::Warn);
    // Numbers are accepted next to names and may be negative: -1 is Trace and 3 is Error. Unknown
    // words and empty text give no level, so a caller can tell bad input from a real level.
    EXPECT_EQ(xlog::ParseLevel("-1"), xlog::Level::Trace);
    EXPECT_EQ(xlog::ParseLevel("3"), xlog::Level::Error);
    EXPECT_EQ(xlog::ParseLevel("loud"), std::nullopt);
    EXPECT_EQ(xlog::ParseLevel(""), std::nullopt);
}

}  // namespace
