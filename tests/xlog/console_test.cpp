#include "util/xlog/console.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "util/xlog/sinks.h"
#include "xlog/stderr_capture.h"

namespace {

// Pins the local zone for the duration of a test (POSIX rule, no zone database needed).
class LocalZone {
public:
    explicit LocalZone(const char* tz) {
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

TEST(ConsoleLine, LocalTimeShortLevelMessageThenSortedFieldsWithErrorFirst) {
    LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    std::string event = R"({"level":"info","session.id":"abc","b":"x y","a":1,"error":"boom","ok":true,)"
                        R"("time":"2024-06-27T01:48:43.123456Z","message":"hello"})"
                        "\n";
    EXPECT_EQ(xlog::FormatConsoleLine(event, false),
              "2024-06-27T03:48:43+02:00 INF hello error=boom a=1 b=\"x y\" ok=true session.id=abc\n");
}

TEST(ConsoleLine, LevelsZonesAndMissingMessage) {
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

TEST(ConsoleLine, ColourOnlyWhenAsked) {
    std::string event = R"({"level":"error","error":"x","time":"2024-01-05T10:00:00Z","message":"m"})"
                        "\n";
    EXPECT_NE(xlog::FormatConsoleLine(event, true).find("\x1b["), std::string::npos);
    EXPECT_EQ(xlog::FormatConsoleLine(event, false).find("\x1b"), std::string::npos);
}

TEST(ConsoleSink, WritesPlainConsoleLinesToStandardErrorWhenItIsNoTerminal) {
    testcollector::StderrCapture capture;
    auto created = xlog::CreateWithSinks(xlog::CreateConfig(xlog::Level::Info, false, "", "", std::nullopt));
    created.logger.Debug("hidden");
    created.logger.Info("shown", {xlog::Str("k", "v")});
    ASSERT_TRUE(created.sinks->Flush(std::chrono::seconds(5)));
    capture.Restore();
    std::string text = capture.Text();
    EXPECT_NE(text.find(" INF shown k=v\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_EQ(text.find("\x1b"), std::string::npos);  // colour needs a terminal
    EXPECT_EQ(text.find('{'), std::string::npos);     // console form, not JSON
}

TEST(ConsoleSink, DefaultCreateIsConsoleOnlyAtInfo) {
    testcollector::StderrCapture capture;
    xlog::Logger logger = xlog::Create();
    EXPECT_EQ(logger.GetLevel(), xlog::Level::Info);
    logger.Info("from the default");
    ASSERT_TRUE(testutil::WaitFor([&] { return capture.Text().find(" INF from the default\n") != std::string::npos; }));
}

}  // namespace
