#include "util/xlog/logger.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/testutil.h"

namespace {

TEST(LoggerEvent, MembersInOrderLevelContextFieldsTimeMessage) {
    testutil::LogCapture capture;
    auto logger = capture.logger().With("session.id", "abc").With("application.name", "orvanezt");
    logger.Info("hello", {xlog::Str("k", "v"), xlog::Err(util::Error{"boom"})});
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    ASSERT_TRUE(line.ends_with("\n"));
    auto j = nlohmann::ordered_json::parse(line);
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"level", "session.id", "application.name", "k", "error", "time", "message"}));
    EXPECT_EQ(j["level"], "info");
    EXPECT_EQ(j["error"], "boom");
    EXPECT_EQ(j["message"], "hello");
}

TEST(LoggerEvent, EmptyMessageIsLeftOutAndLevelFilters) {
    testutil::LogCapture capture(xlog::Level::Info);
    capture.logger().Debug("hidden");
    capture.logger().Warn("");
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("\"message\""), std::string::npos);
    EXPECT_NE(lines[0].find("\"level\":\"warn\""), std::string::npos);
}

TEST(LoggerEvent, StringsAreEscapedAsJson) {
    testutil::LogCapture capture;
    capture.logger().Info("quote \" back \\ nl \n ctl \x01 <&>");
    auto j = nlohmann::json::parse(capture.Lines().at(0));
    EXPECT_EQ(j["message"], "quote \" back \\ nl \n ctl \x01 <&>");
}

TEST(LoggerTime, Rfc3339NanoUtcWithTrailingZerosDropped) {
    using namespace std::chrono;
    system_clock::time_point t{seconds(1719452923) + nanoseconds(123000000)};
    EXPECT_EQ(xlog::FormatTimeUTC(t), "2024-06-27T01:48:43.123Z");
    EXPECT_EQ(xlog::FormatTimeUTC(system_clock::time_point{seconds(1719452923)}), "2024-06-27T01:48:43Z");
    EXPECT_EQ(xlog::FormatTimeUTC(t + nanoseconds(456789)), "2024-06-27T01:48:43.123456789Z");
}

TEST(LoggerLevels, ParseNamesAndNumbers) {
    EXPECT_EQ(xlog::ParseLevel("DEBUG"), xlog::Level::Debug);
    EXPECT_EQ(xlog::ParseLevel("warn"), xlog::Level::Warn);
    EXPECT_EQ(xlog::ParseLevel("-1"), xlog::Level::Trace);
    EXPECT_EQ(xlog::ParseLevel("3"), xlog::Level::Error);
    EXPECT_EQ(xlog::ParseLevel("loud"), std::nullopt);
    EXPECT_EQ(xlog::ParseLevel(""), std::nullopt);
}

}  // namespace
