/*
 * Turns logger settings into sinks and checks what reaches a local collector and the log files.
 * The first test looks at the configuration alone; the others build a logger from it, log a few
 * events, wait until the collector has them and then flush, so that a late or repeated post would
 * show in the counts. Header values share a marker word, which lets the failure tests search error
 * texts for leaked credentials. The file writers are shared by the whole process, so the fixture
 * resets them around each test.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "support/testutil.h"
#include "util/xlog/file_writer.h"
#include "util/xlog/sinks.h"
#include "xlog/collector.h"

namespace {

// Every value contains "canary", so mentionsCanary finds a leak of any of the three with one
// search. A value added without that word would escape the check.
const httpx::Headers kCanaryHeaders = {
    {"Authorization", "Splunk canary-remote-log-key-5d1e"},
    {"CF-Access-Client-Id", "canary-service-id-93ab"},
    {"CF-Access-Client-Secret", "canary-service-secret-c07f"},
};

bool mentionsCanary(const std::string& text) { return text.find("canary") != std::string::npos; }

class CreateLogger : public ::testing::Test {
protected:
    void SetUp() override { xlog::resetFileSinksForTest(); }
    // Runs before dir is destroyed, so the shared writers are let go while their directory still
    // exists.
    void TearDown() override { xlog::resetFileSinksForTest(); }
    testutil::TempDir dir;
};

TEST_F(CreateLogger, ConfigPicksTheSinks) {
    xlog::RemoteConfig remote{.Url = "http://127.0.0.1:1/raw", .Headers = kCanaryHeaders};
    // The first four members are input, the last four say which sinks are expected. The first row
    // sets both a rolling directory and a file path and expects only the rolling sink: the plain
    // file is used when no rolling directory is given. The remote sink does not depend on the
    // others.
    struct Case {
        bool noConsole;
        std::string rollingDir, filePath;
        bool withRemote;
        bool console, rolling, file, remote;
    } cases[] = {
        {false, "/r", "/f/x.log", true, true, true, false, true},
        {true, "", "/var/f/x.log", false, false, false, true, false},
        {false, "", "", false, true, false, false, false},
        {true, "", "", true, false, false, false, true},
    };
    for (const auto& c : cases) {
        auto config = xlog::CreateConfig(xlog::Level::Warn, c.noConsole, c.rollingDir, c.filePath,
                                         c.withRemote ? std::optional(remote) : std::nullopt);
        SCOPED_TRACE(c.rollingDir + "|" + c.filePath);
        EXPECT_EQ(config.MinLevel, xlog::Level::Warn);
        EXPECT_EQ(config.ConsoleConfig.has_value(), c.console);
        if (config.ConsoleConfig) {
            EXPECT_FALSE(config.ConsoleConfig->noColor);
        }
        // An assertion that stops the test, because the block below reads through the optional and
        // must not do so when it is empty.
        ASSERT_EQ(config.RollingConfig.has_value(), c.rolling);
        if (c.rolling) {
            EXPECT_EQ(config.RollingConfig->Dirname, c.rollingDir);
            EXPECT_EQ(config.RollingConfig->Filename, "log");
            EXPECT_EQ(config.RollingConfig->maxSize, 1);
            EXPECT_EQ(config.RollingConfig->maxBackups, 5);
            EXPECT_EQ(config.RollingConfig->maxAge, 0);
        }
        ASSERT_EQ(config.FileConfig.has_value(), c.file);
        if (c.file) {
            // The path is cut after its last slash, which stays with the directory: "/var/f/x.log"
            // becomes "/var/f/" and "x.log".
            EXPECT_EQ(config.FileConfig->Dirname, "/var/f/");
            EXPECT_EQ(config.FileConfig->Filename, "x.log");
        }
        ASSERT_EQ(config.RemoteConfig.has_value(), c.remote);
        if (c.remote) {
            EXPECT_EQ(config.RemoteConfig->Url, remote.Url);
        }
    }
}

TEST_F(CreateLogger, RemoteSinkPostsEachEventLineOnceWithTheHeaders) {
    testcollector::FakeCollector collector;
    auto created = xlog::CreateWithSinks(xlog::CreateConfig(
        xlog::Level::Debug, true, "", "", xlog::RemoteConfig{.Url = collector.RawUrl(), .Headers = kCanaryHeaders}));
    auto logger = created.logger.With("session.id", "s-1");
    // The quote inside the value has to be escaped in the posted JSON; the pattern at the end of
    // the test expects x\"y.
    logger.Debug("first", {xlog::Str("a", "x\"y")});
    logger.Warn("", {xlog::Err(util::Error{"bad"})});
    logger.Info("third");
    ASSERT_TRUE(testutil::WaitFor([&] { return collector.RawPosts().size() == 3; }));
    // Three posts have arrived by now, but a repeat could still be queued. Flushing before the
    // list is read again lets the exact count catch an event posted twice.
    ASSERT_TRUE(created.sinks->Flush(std::chrono::seconds(5)));
    auto posts = collector.RawPosts();
    ASSERT_EQ(posts.size(), 3u);

    std::vector<std::vector<std::string>> keys;
    for (const auto& post : posts) {
        EXPECT_EQ(post.Header("Authorization"), "Splunk canary-remote-log-key-5d1e");
        EXPECT_EQ(post.Header("CF-Access-Client-Id"), "canary-service-id-93ab");
        EXPECT_EQ(post.Header("CF-Access-Client-Secret"), "canary-service-secret-c07f");
        ASSERT_TRUE(post.body.ends_with("}\n")) << post.body;
        // The first line feed is also the last byte, so a post carries one event and never two
        // joined together.
        EXPECT_EQ(post.body.find('\n'), post.body.size() - 1);
        // ordered_json keeps the keys as they were written. The plain json type sorts them, which
        // would hide a change in the order compared below.
        auto json = nlohmann::ordered_json::parse(post.body);
        std::vector<std::string> k;
        for (auto& [key, value] : json.items()) k.push_back(key);
        keys.push_back(k);
    }
    EXPECT_EQ(keys[0], (std::vector<std::string>{"level", "session.id", "a", "time", "message"}));
    // The warning was logged with an empty message, and the key is left out rather than written as
    // an empty string. The field added by With comes before the event's own fields.
    EXPECT_EQ(keys[1], (std::vector<std::string>{"level", "session.id", "error", "time"}));
    EXPECT_EQ(keys[2], (std::vector<std::string>{"level", "session.id", "time", "message"}));
    EXPECT_TRUE(std::regex_match(
        posts[0].body,
        std::regex(
            R"(\{"level":"debug","session.id":"s-1","a":"x\\"y","time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z","message":"first"\}
)"))) << posts[0].body;
}

// A tunnel's output line with bytes that are not UTF-8 reaches the file and the collector as
// valid JSON, the bad bytes as U+FFFD.
TEST_F(CreateLogger, InvalidUtf8ReachesTheFileAndTheCollectorAsValidJson) {
    testcollector::FakeCollector collector;
    std::string path = (dir / "plain.log").string();
    auto created = xlog::CreateWithSinks(
        xlog::CreateConfig(xlog::Level::Info, true, "", path, xlog::RemoteConfig{.Url = collector.RawUrl()}));
    const std::string output = "progress \xE2\x96\x88\xE2\x96 50%\xFF";
    created.logger.Info(output, {xlog::Str("tunnel.connection.output", output)});
    ASSERT_TRUE(testutil::WaitFor([&] { return collector.RawPosts().size() == 1; }));
    ASSERT_TRUE(created.sinks->Flush(std::chrono::seconds(5)));

    // The complete three-byte character survives. The cut sequence E2 96 becomes two replacement
    // characters, one per byte, and the FF at the end becomes a third.
    const std::string expected = "progress \xE2\x96\x88\xEF\xBF\xBD\xEF\xBF\xBD 50%\xEF\xBF\xBD";
    for (const std::string& line : {testutil::ReadFile(path), collector.RawPosts()[0].body}) {
        // Passing false turns parse exceptions off, so bad JSON comes back as a discarded value
        // and the failure can print the line. The file holds a single event, which is why its
        // whole text parses as one document.
        auto json = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(json.is_discarded()) << line;
        EXPECT_EQ(json["message"], expected);
        EXPECT_EQ(json["tunnel.connection.output"], expected);
    }
}

// Event lines are JSON and say so; a sink keeps one connection for all its lines instead of a
// new one (in production a TLS handshake) per line, and replaces it when the collector drops it.
TEST_F(CreateLogger, RemoteSinkPostsJsonOverOneKeptConnectionAndReconnectsAfterADrop) {
    testcollector::KeepAliveCollector collector;
    auto created = xlog::CreateWithSinks(xlog::CreateConfig(
        xlog::Level::Info, true, "", "", xlog::RemoteConfig{.Url = collector.RawUrl(), .Headers = kCanaryHeaders}));
    constexpr size_t kLines = 50;
    for (size_t i = 0; i < kLines; ++i) created.logger.Info("event " + std::to_string(i));
    // All 50 requests must be in before the connection count means anything, and before the drop
    // below, which could otherwise cut off a post still under way.
    ASSERT_TRUE(testutil::WaitFor([&] { return collector.Requests().size() == kLines; }));
    EXPECT_EQ(collector.Connections(), 1);

    collector.DropConnections();
    created.logger.Info("after the drop");
    ASSERT_TRUE(testutil::WaitFor([&] { return collector.Requests().size() == kLines + 1; }));
    // Two connections in total: the first for the 50 events, the second opened for the one after
    // the drop. That event is delivered even though the kept connection had gone.
    EXPECT_EQ(collector.Connections(), 2);

    auto requests = collector.Requests();
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].path, "/services/collector/raw");
        EXPECT_EQ(requests[i].contentType, "application/json");
        // Connections are numbered from 1, and indexes 0 to 49 belong to the first. Comparing each
        // message with its index also shows that the events arrive in the order they were logged.
        EXPECT_EQ(requests[i].connection, i < kLines ? 1 : 2);
        auto json = nlohmann::json::parse(requests[i].body);
        EXPECT_EQ(json["message"], i < kLines ? "event " + std::to_string(i) : "after the drop");
    }
}

TEST_F(CreateLogger, ErrorStatusesStillGetOnePostPerEventAndNothingIsLoggedAboutThem) {
    testcollector::FakeCollector collector;
    collector.SetRawStatus(503);
    // The level is Trace and a rolling file is added, so a log line about the failed posts would
    // land in the file at whatever level it was written. Three line feeds there mean just the
    // three events.
    auto created = xlog::CreateWithSinks(xlog::CreateConfig(xlog::Level::Trace, true, (dir / "log").string(), "",
                                                            xlog::RemoteConfig{.Url = collector.RawUrl()}));
    for (int i = 0; i < 3; ++i) created.logger.Info("event " + std::to_string(i));
    ASSERT_TRUE(testutil::WaitFor([&] { return collector.RawPosts().size() == 3; }));
    ASSERT_TRUE(created.sinks->Flush(std::chrono::seconds(5)));
    EXPECT_EQ(collector.RawPosts().size(), 3u);
    std::string file = testutil::ReadFile(dir / "log" / "log");
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 3) << file;
}

TEST_F(CreateLogger, HangingCollectorStallsOnlyItsOwnSinkAndEachPostIsBounded) {
    testcollector::SilentListener silent;
    xlog::RemoteConfig remote{.Url = silent.Url("/services/collector/raw"), .Headers = kCanaryHeaders};
    // Set before the configuration is built, so the sink's posts and the direct Write below share
    // the one-second limit.
    remote.HttpClient.totalTimeout = std::chrono::seconds(1);
    auto created =
        xlog::CreateWithSinks(xlog::CreateConfig(xlog::Level::Info, true, (dir / "log").string(), "", remote));
    // The order matters for the indexes used below: the rolling file comes first, the remote sink
    // second.
    ASSERT_EQ(created.sinks->writers.size(), 2u);
    for (int i = 0; i < 3; ++i) created.logger.Info("event " + std::to_string(i));
    // Flushes the file writer by itself; flushing the whole set would wait for the stuck collector
    // too.
    ASSERT_TRUE(created.sinks->writers[0]->Flush(std::chrono::seconds(5)));  // rolling file
    std::string file = testutil::ReadFile(dir / "log" / "log");
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 3);
    // 50 milliseconds is well under the one-second limit of the first post, so the queue cannot be
    // empty yet. Three posts at one second each need about three, which the ten-second flush at
    // the end leaves room for.
    EXPECT_FALSE(created.sinks->writers[1]->Flush(std::chrono::milliseconds(50)));  // still waiting

    // Each post ends at its bound (otherwise this would wait forever).
    auto sent = remote.Write("{}\n");
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().message.find("POST " + remote.Url + ": "), std::string::npos) << sent.error().message;
    EXPECT_FALSE(mentionsCanary(sent.error().message));
    EXPECT_TRUE(created.sinks->writers[1]->Flush(std::chrono::seconds(10)));
}

TEST_F(CreateLogger, FailedPostsReportTheUrlButNoHeaderValue) {
    xlog::RemoteConfig refused{.Url = "http://127.0.0.1:" + std::to_string(testcollector::ClosedPort()) + "/raw",
                               .Headers = kCanaryHeaders};
    xlog::RemoteConfig malformed{.Url = "http://127.0.0.1/\nraw", .Headers = kCanaryHeaders};
    // The two fail at different stages: the first has a valid URL but nobody listening on the
    // port, the second has a line feed in the URL and is turned down while it is parsed.
    for (const auto& remote : {refused, malformed}) {
        auto sent = remote.Write("{}\n");
        ASSERT_FALSE(sent);
        EXPECT_FALSE(mentionsCanary(sent.error().message)) << sent.error().message;
    }
    // The line feed is quoted as \n in the error, so the message stays on one line when it is
    // logged.
    EXPECT_EQ(malformed.Write("{}\n").error().message,
              "parse \"http://127.0.0.1/\\nraw\": invalid control character in URL");
    EXPECT_NE(refused.Write("{}\n").error().message.find(refused.Url), std::string::npos);
}

}  // namespace
