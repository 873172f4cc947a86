/*
 * Starts heartbeats with config::startHeartbeat against local collectors and checks what arrives
 * there and what is logged; config::pulseDocument is also tested directly for its exact text. The
 * heartbeat runs in the background, so the tests wait with WaitFor until enough has been seen.
 * Where the complete list of posts or failures is compared, Stop comes first, so the list no
 * longer grows. The pulse counter ties the tests together: it starts at 1 and goes up with an
 * attempt whether or not that attempt succeeds.
 */
#include "config/heartbeat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>

#include "build/settings.h"
#include "support/testutil.h"
#include "xlog/collector.h"

namespace {

using namespace std::chrono_literals;

const httpx::Headers kHeaders = {
    {"Authorization", "Splunk canary-remote-log-key-5d1e"},
    {"CF-Access-Client-Id", "canary-service-id-93ab"},
    {"CF-Access-Client-Secret", "canary-service-secret-c07f"},
};

const config::Pulse kPulse{.sessionID = "0f8fad5b-d9cb-469f-a165-70867728950e",
                           .appName = "orvanezt",
                           .appBuild = "185",
                           .appDirectory = "orvanezt",
                           .appVersion = "1.2.7",
                           .appEnvironment = "orvane",
                           .user = "jane"};

// The order counts, since this list is compared with the keys as sent. The time, the two runtime
// members, the level and the counter are not taken from kPulse.
const std::vector<std::string> kMembers = {"time",
                                           "session.id",
                                           "runtime.goos",
                                           "runtime.goarch",
                                           "application.name",
                                           "application.build",
                                           "application.user",
                                           "application.directory",
                                           "application.version",
                                           "application.environment",
                                           "level",
                                           "heartbeat"};

// Takes ordered_json because it keeps the members as they stand in the text; plain nlohmann::json
// sorts its keys and would hide a wrong order.
std::vector<std::string> keysOf(const nlohmann::ordered_json& json) {
    std::vector<std::string> keys;
    for (auto& [key, value] : json.items()) keys.push_back(key);
    return keys;
}

// POSIX TZ strings count the offset westwards, so "-5:30" means five and a half hours ahead of
// UTC, written +05:30 in the document. tzset makes the C library take up the changed variable, and
// again after it is removed.
TEST(PulseDocument, CompactStringMembersInOrderWithLocalNanosecondTime) {
    ::setenv("TZ", "<+0530>-5:30", 1);
    ::tzset();
    config::Pulse pulse = kPulse;
    // A quote and a backslash both need escaping in JSON; parsing the document again below proves
    // that the name survives the round trip.
    pulse.user = "ja\"ne\\x";
    // These seconds are 01:48:43 UTC, so 07:18:43 local time. The fraction 123456780 ns is
    // expected as .12345678, without its trailing zero.
    std::chrono::system_clock::time_point t{std::chrono::seconds(1719452923) + std::chrono::nanoseconds(123456780)};
    std::string expected = std::string(R"({"time":"2024-06-27T07:18:43.12345678+05:30",)") +
                           R"("session.id":"0f8fad5b-d9cb-469f-a165-70867728950e","runtime.goos":")" +
                           build::TARGET_OS + R"(","runtime.goarch":")" + build::TARGET_ARCH +
                           R"(","application.name":"orvanezt","application.build":"185",)"
                           R"("application.user":"ja\"ne\\x","application.directory":"orvanezt",)"
                           R"("application.version":"1.2.7","application.environment":"orvane","level":"pulse",)"
                           R"("heartbeat":"5"})";
    std::string document = config::pulseDocument(pulse, t, 5);
    EXPECT_EQ(document, expected);
    auto json = nlohmann::ordered_json::parse(document);
    EXPECT_EQ(json["application.user"], "ja\"ne\\x");
    ::unsetenv("TZ");
    ::tzset();
}

TEST(Heartbeat, PulsesAtOnceThenEachPeriodCountingFromOne) {
    testcollector::FakeCollector collector;
    testutil::LogCapture log;
    auto control = config::startHeartbeat(log.logger(), kPulse, collector.RawUrl(), kHeaders,
                                          {.period = 50ms, .requestTimeout = 2s});
    ASSERT_TRUE(testutil::WaitFor([&] { return collector.RawPosts().size() >= 3; }));
    control->Stop();
    auto posts = collector.RawPosts();
    for (size_t i = 0; i < posts.size(); ++i) {
        const auto& post = posts[i];
        EXPECT_EQ(post.Header("Authorization"), "Splunk canary-remote-log-key-5d1e");
        EXPECT_EQ(post.Header("CF-Access-Client-Id"), "canary-service-id-93ab");
        EXPECT_EQ(post.Header("CF-Access-Client-Secret"), "canary-service-secret-c07f");
        // No value in kPulse has a blank, so a blank or line break found here would come from the
        // layout of the JSON.
        EXPECT_EQ(post.body.find_first_of(" \n"), std::string::npos) << post.body;
        auto json = nlohmann::ordered_json::parse(post.body);
        EXPECT_EQ(keysOf(json), kMembers);
        for (auto& [key, value] : json.items()) EXPECT_TRUE(value.is_string()) << key;
        // Posts are numbered from 1 in order of arrival: index 0 must carry "1", index 1 "2". The
        // counter is a string, like the other members.
        EXPECT_EQ(json["heartbeat"], std::to_string(i + 1));
        EXPECT_EQ(json["level"], "pulse");
        EXPECT_EQ(json["session.id"], kPulse.sessionID);
        EXPECT_EQ(json["application.user"], "jane");
        // The fraction may be missing or have one to nine digits, as trailing zeros are dropped;
        // the zone is Z or a numeric offset.
        EXPECT_TRUE(std::regex_match(json["time"].get<std::string>(),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d))")));
    }
    // A delivered pulse leaves no line in the log.
    EXPECT_TRUE(log.Lines().empty());
}

// Pulses are JSON and say so, and share one connection; one the collector drops is replaced.
TEST(Heartbeat, PulsesAreJsonOnOneKeptConnectionRenewedAfterADrop) {
    testcollector::KeepAliveCollector collector;
    testutil::LogCapture log;
    auto control = config::startHeartbeat(log.logger(), kPulse, collector.RawUrl(), kHeaders,
                                          {.period = 20ms, .requestTimeout = 2s});
    ASSERT_TRUE(testutil::WaitFor([&] { return collector.Requests().size() >= 3; }));
    EXPECT_EQ(collector.Connections(), 1);
    collector.DropConnections();
    // Read after the drop, so the two further requests waited for arrive later than it.
    size_t dropped = collector.Requests().size();
    ASSERT_TRUE(testutil::WaitFor([&] { return collector.Requests().size() >= dropped + 2; }));
    control->Stop();

    EXPECT_EQ(collector.Connections(), 2);
    auto requests = collector.Requests();
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].contentType, "application/json") << i;
        // The numbering must run on across the drop: a lost pulse would leave a gap and a repeated
        // one would shift the numbers after it.
        EXPECT_EQ(nlohmann::json::parse(requests[i].body)["heartbeat"], std::to_string(i + 1));
    }
    EXPECT_EQ(requests.back().connection, 2);
}

TEST(Heartbeat, FailedAttemptsAreLoggedAndStillCounted) {
    // The port is picked while nothing listens on it, so the first pulses are refused; the
    // collector later opens on the same number.
    int port = testcollector::ClosedPort();
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/services/collector/raw";
    testutil::LogCapture log;
    auto control = config::startHeartbeat(log.logger(), kPulse, url, kHeaders, {.period = 20ms, .requestTimeout = 2s});
    ASSERT_TRUE(testutil::WaitFor([&] { return log.WithMessage("error checking application pulse").size() >= 2; }));
    testcollector::FakeCollector collector(port);  // the collector comes up
    ASSERT_TRUE(testutil::WaitFor([&] { return !collector.RawPosts().empty(); }));
    control->Stop();

    auto failures = log.WithMessage("error checking application pulse");
    auto first = nlohmann::json::parse(collector.RawPosts().front().body);
    // Failed attempts use up numbers too: after two failures the first pulse to arrive carries
    // "3". The failures are read after Stop, when their count is final.
    EXPECT_EQ(first["heartbeat"], std::to_string(failures.size() + 1));
    for (const auto& line : failures) {
        auto json = nlohmann::json::parse(line);
        EXPECT_EQ(json["level"], "error");
        EXPECT_TRUE(json["error"].get<std::string>().starts_with("POST " + url + ": ")) << line;
        EXPECT_EQ(line.find("canary"), std::string::npos) << line;
    }
}

TEST(Heartbeat, UnbuildableRequestIsLoggedAndTheLoopGoesOn) {
    testutil::LogCapture log;
    // The line break makes the URL invalid, so the failure comes before any connection and has its
    // own message, "creating" instead of "checking". A second such line shows that the loop went
    // on.
    auto control = config::startHeartbeat(log.logger(), kPulse, "http://127.0.0.1/\nraw", kHeaders,
                                          {.period = 10ms, .requestTimeout = 2s});
    ASSERT_TRUE(
        testutil::WaitFor([&] { return log.WithMessage("error creating application pulse request").size() >= 2; }));
    control->Stop();
}

TEST(Heartbeat, StopEndsTheWaitForTheNextPulse) {
    testcollector::FakeCollector collector;
    testutil::LogCapture log;
    // Without options the default period applies. The first pulse goes out at once, so the wait
    // below is short.
    auto control = config::startHeartbeat(log.logger(), kPulse, collector.RawUrl(), kHeaders);  // 15 s period
    ASSERT_TRUE(testutil::WaitFor([&] { return collector.RawPosts().size() == 1; }));
    control->Stop();  // would take 15 s if the sleep could not be cut short
    EXPECT_EQ(collector.RawPosts().size(), 1u);
}

}  // namespace
