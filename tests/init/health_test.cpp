/*
 * Calls config::remoteLogHealthCheck against a scripted collector, a closed port, a URL that
 * cannot be parsed and a listener that stays silent. The result tests true on a 200 and otherwise
 * carries an error message, and the tests compare that message: a status error quotes the status,
 * a transport error names the method and URL, a request that cannot be built says so. The time
 * bound is tested both as an argument and as the default.
 */
#include "config/health.h"

#include <gtest/gtest.h>

#include <regex>

#include "xlog/collector.h"

namespace {

// The three values share the word "canary", so a single search for it in a message finds a leak of
// any of them.
const httpx::Headers kHeaders = {
    {"Authorization", "Splunk canary-remote-log-key-5d1e"},
    {"CF-Access-Client-Id", "canary-service-id-93ab"},
    {"CF-Access-Client-Secret", "canary-service-secret-c07f"},
};

TEST(HealthCheck, OnlyStatus200IsHealthy) {
    testcollector::FakeCollector collector;
    struct Case {
        int status;
        std::string error;
    } cases[] = {
        {200, ""},
        {204, "error checking remote log health: 204 No Content"},
        {503, "error checking remote log health: 503 Service Unavailable"},
        {401, "error checking remote log health: 401 Unauthorized"},
    };
    // Success is mapped to the empty string, so one comparison covers both outcome and text: 204
    // must fail although it is a 2xx status.
    for (const auto& c : cases) {
        collector.SetHealthStatus(c.status);
        auto checked = config::remoteLogHealthCheck(collector.HealthUrl(), kHeaders);
        EXPECT_EQ(checked ? std::string() : checked.error().message, c.error) << c.status;
    }
    auto probes = collector.Requests("GET", "/services/collector/health");
    // Four cases, four requests: a failed probe is not repeated.
    ASSERT_EQ(probes.size(), 4u);
    for (const auto& probe : probes) {
        EXPECT_EQ(probe.Header("Authorization"), "Splunk canary-remote-log-key-5d1e");
        EXPECT_EQ(probe.Header("CF-Access-Client-Id"), "canary-service-id-93ab");
        EXPECT_EQ(probe.Header("CF-Access-Client-Secret"), "canary-service-secret-c07f");
        EXPECT_EQ(probe.body, "");
    }
}

TEST(HealthCheck, TransportAndRequestFailuresNameTheUrlButNoSecret) {
    std::string refused =
        "http://127.0.0.1:" + std::to_string(testcollector::ClosedPort()) + "/services/collector/health";
    auto unreachable = config::remoteLogHealthCheck(refused, kHeaders);
    ASSERT_FALSE(unreachable);
    // The text after the prefix comes from the transport, so it is left open.
    EXPECT_TRUE(unreachable.error().message.starts_with("error checking remote log health: GET " + refused + ": "))
        << unreachable.error().message;

    auto malformed = config::remoteLogHealthCheck("http://127.0.0.1/\x01health", kHeaders);
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error().message,
              "error creating remote log health check request: parse \"http://127.0.0.1/\\u0001health\": "
              "invalid control character in URL");

    for (const auto& error : {unreachable.error().message, malformed.error().message})
        EXPECT_EQ(error.find("canary"), std::string::npos) << error;
}

TEST(HealthCheck, HangingCollectorEndsAtTheBound) {
    testcollector::SilentListener silent;
    auto checked =
        config::remoteLogHealthCheck(silent.Url("/services/collector/health"), kHeaders, std::chrono::seconds(1));
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().message.starts_with("error checking remote log health: GET "))
        << checked.error().message;
}

// The client's own bound: start-up must not wait for a hanging collector longer than 10 s.
// (Takes those 10 s; without a bound the test would hang until CTest's time-out.)
TEST(HealthCheck, DefaultBoundEndsAHangingProbe) {
    testcollector::SilentListener silent;
    // No third argument here, so the default bound applies; the pattern below accepts 10000 to
    // 19999 ms.
    auto checked = config::remoteLogHealthCheck(silent.Url("/services/collector/health"), kHeaders);
    ASSERT_FALSE(checked);
    // The transport reports the bound it hit: "... timed out after 10001 milliseconds ...".
    EXPECT_TRUE(std::regex_search(checked.error().message, std::regex("timed out after 1\\d{4} milliseconds")))
        << checked.error().message;
}

}  // namespace
