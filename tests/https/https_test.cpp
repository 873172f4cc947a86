// The client's HTTPS paths against a loopback server whose certificates come from an authority
// the test makes: trusted servers work for every service, untrusted ones are refused by every
// service, and a redirect never leaves https.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>

#include "build/settings.h"
#include "cloudflared/update.h"
#include "config/health.h"
#include "config/heartbeat.h"
#include "https/test_authority.h"
#include "loopback_server.h"
#include "support/testutil.h"
#include "tar_gz.h"
#include "ugs/ugs.h"
#include "util/http/http.h"
#include "util/xlog/sinks.h"
#include "ztr/ztr.h"

namespace {

using namespace std::chrono_literals;

// The version must stay equal to the literal fetchReleaseInformation compares with, or the
// trusted-server test fails on content rather than on TLS.
constexpr const char* kReleaseYaml = "ztr:\n  active:\n    version: 1.2.9\n";
constexpr const char* kGroups = R"({"version":"3","name_translation":{"g1":"Finance"},"group_selection":{}})";
// Packed into the archive by Documents and hashed by the download callers, so the digest they pass
// is that of the unpacked program, not of the tar.gz that travels.
constexpr const char* kTunnel = "#!/bin/sh\necho tunnel\n";
const httpx::Headers kCollectorHeaders = {{"Authorization", "Splunk canary-remote-log-key-5d1e"}};

const config::Pulse kPulse{.sessionID = "0f8fad5b-d9cb-469f-a165-70867728950e",
                           .appName = "orvanezt",
                           .appBuild = "185",
                           .appDirectory = "orvanezt",
                           .appVersion = "1.2.7",
                           .appEnvironment = "orvane",
                           .user = "jane"};

// The documents of every service the client reaches over HTTPS, served by one server.
struct Documents {
    // Made anew for each Documents object. Register seals with it and the fetch functions hand it
    // to the client, so both must use the same object or decoding fails.
    std::string key = remotetest::NewKey();
    std::string archive;

    // Uses EXPECT because gtest's ASSERT macros return from the function, which a constructor does
    // not allow. After a packing failure the archive is left empty and the test is already marked
    // as failed.
    Documents() {
        auto packed = demo::PackTarGz({{.name = "cloudflared", .content = kTunnel}});
        EXPECT_TRUE(packed.has_value());
        archive = packed.value_or("");
    }

    void Register(httplib::Server& server) const {
        // The handlers run on server threads after Register has returned, so each one holds its
        // own copy of body and type. The server reference is used only while registering.
        auto serve = [&server](const std::string& path, std::string body, const std::string& type) {
            server.Get(path,
                       [body, type](const httplib::Request&, httplib::Response& res) { res.set_content(body, type); });
        };
        serve("/ztr/", remotetest::SealDocument(kReleaseYaml, key), "text/plain");
        serve("/ugs/", remotetest::SealDocument(kGroups, key), "text/plain");
        serve("/cloudflared.tar.gz", archive, "application/gzip");
        serve("/services/collector/health", R"({"text":"HEC is healthy","code":17})", "application/json");
        // Answers both collector events and pulses, since postEvent and sendPulse post to the same
        // path.
        server.Post("/services/collector/raw", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"text":"Success","code":0})", "application/json");
        });
    }
};

// One service of the client, called against the server; an error carries the client's message.
struct Service {
    const char* name;
    std::function<util::Result<void>(const httpstest::TlsServer& server, const Documents& documents)> call;
};

// Hands the address and key to the client through build globals, which keep their values after the
// call. They must therefore be set before each GetLatestInfo, as the server's port differs from
// test to test.
util::Result<void> fetchReleaseInformation(const httpstest::TlsServer& server, const Documents& documents) {
    build::UPDATE_INFO_URL = server.URL("/ztr/");
    build::UPDATE_INFO_KEY = documents.key;
    auto info = ztr::GetLatestInfo();
    if (!info) return std::unexpected(info.error());
    // Checking the decoded version makes a reply that arrives but decodes wrongly count as a
    // failure too.
    if (info->ZTRelease.Active.Version != "1.2.9") return util::Fail("wrong release " + info->ZTRelease.Active.Version);
    return {};
}

util::Result<void> fetchGroupSelection(const httpstest::TlsServer& server, const Documents& documents) {
    auto groups = ugs::FetchandDecode(server.URL("/ugs/"), documents.key);
    if (!groups) return std::unexpected(groups.error());
    if (groups->NameTranslation["g1"] != "Finance") return util::Fail("wrong group selection");
    return {};
}

// The target lies in a temporary directory owned by this call, so the file has to be read back
// before returning.
util::Result<void> downloadTunnel(const httpstest::TlsServer& server, const Documents&) {
    testutil::TempDir dir;
    std::string target = (dir / "cloudflared").string();
    std::FILE* out = std::tmpfile();
    cloudflared::DownloadOptions options;
    options.out = out;
    auto downloaded =
        cloudflared::downloadCloudflared(target, server.URL("/cloudflared.tar.gz"), demo::Sha256Hex(kTunnel), options);
    // Closed before the result is looked at, so none of the three returns below leaves the stream
    // open.
    std::fclose(out);
    if (!downloaded) return std::unexpected(downloaded.error());
    // Two separate checks: the client's own report that the digest matched, and the bytes that
    // really ended up on disk.
    if (!downloaded->matched || testutil::ReadFile(target) != kTunnel) return util::Fail("wrong tunnel program");
    return {};
}

util::Result<void> checkCollectorHealth(const httpstest::TlsServer& server, const Documents&) {
    return config::remoteLogHealthCheck(server.URL("/services/collector/health"), kCollectorHeaders);
}

util::Result<void> postEvent(const httpstest::TlsServer& server, const Documents&) {
    xlog::RemoteConfig remote{.Url = server.URL("/services/collector/raw"), .Headers = kCollectorHeaders};
    httpx::Client client;
    auto sent = remote.Write(client, "{\"message\":\"over tls\"}\n");
    if (!sent) return std::unexpected(sent.error());
    return {};
}

// The first pulse: delivered, or the error the heartbeat logged about it. Stop waits for the
// attempt in progress, so the log is complete once it returns.
util::Result<void> sendPulse(const httpstest::TlsServer& server, const Documents&) {
    // Declared before control, so it is destroyed after it and the heartbeat's logger does not
    // outlive the capture.
    testutil::LogCapture log;
    // Services called earlier on the same server have already raised the count. Comparing with
    // zero would end the wait at once in the trusted test, before the pulse was sent.
    int before = server.Requests();
    auto control =
        config::startHeartbeat(log.logger(), kPulse, server.URL("/services/collector/raw"), kCollectorHeaders);
    // Either sign ends the wait: a counted request when the connection works, or a log line when
    // the TLS check fails, in which case the count never moves.
    bool attempted = testutil::WaitFor([&] { return server.Requests() > before || !log.Lines().empty(); });
    control->Stop();
    if (!attempted) return util::Fail("no pulse attempt");
    if (log.Lines().empty()) return {};
    // Log lines are JSON objects. The "error" field becomes the message that tests search for a
    // reason; if it is absent, the whole line is reported instead.
    auto line = nlohmann::json::parse(log.Lines().front());
    return util::Fail(line.value("error", line.dump()));
}

// The trusted and the untrusted test both loop over this table, so a service added here is covered
// by both.
const Service kServices[] = {
    {"release information", fetchReleaseInformation},
    {"group selection", fetchGroupSelection},
    {"tunnel program download", downloadTunnel},
    {"collector health check", checkCollectorHealth},
    {"collector event", postEvent},
    {"pulse", sendPulse},
};

class Https : public ::testing::Test {
protected:
    // The authority member already exists when this runs, so its PEM file is on disk before the
    // client is pointed at it.
    void SetUp() override {
        build::CLOUDFLARE_SERVICE_ID = "0123456789abcdef0123456789abcdef.access";
        build::CLOUDFLARE_SERVICE_KEY = "secret-value";
        httpx::SetCertificateAuthorityFile(authority.CertificatePath());
    }
    // The setting belongs to the process, not to the fixture, so it is replaced even after a
    // failed assertion; otherwise the next test would inherit a path in a deleted directory.
    void TearDown() override { httpx::SetCertificateAuthorityFile(""); }

    // Must come before authority: members are built in declaration order, and the authority writes
    // its files here while being constructed.
    testutil::TempDir dir;
    httpstest::Authority authority{dir.path(), "trusted"};
    Documents documents;
};

TEST_F(Https, EveryServiceWorksWithATrustedServer) {
    httpstest::TlsServer server(authority.Issue("server"));
    documents.Register(server.https);
    server.Start();
    for (const auto& service : kServices) {
        auto result = service.call(server, documents);
        // The streamed part is evaluated only when the expectation fails, so error() is not
        // touched on a result that holds a value.
        EXPECT_TRUE(result) << service.name << ": " << result.error().message;
    }
}

// A certificate the client cannot trust ends every service with the TLS check's reason, before
// any request is sent; nothing turns the check off.
TEST_F(Https, EveryServiceRefusesAServerItCannotTrust) {
    // Shares the directory with the fixture's authority. The different name keeps the files apart:
    // stranger-ca.pem beside trusted-ca.pem.
    httpstest::Authority stranger(dir.path(), "stranger");
    // Each case spoils one thing and leaves the rest valid, so the reason is unambiguous. The
    // expired certificate, for example, ran from 30 days ago until yesterday but has the right
    // issuer and address, while the one for another host is in date but does not list 127.0.0.1.
    struct Case {
        const char* name;
        httpstest::KeyPair keys;
        std::string trusted;  // the authority file the client uses; empty: the system's store
        const char* reason;
    } cases[] = {
        {"issued by an authority not trusted", stranger.Issue("stranger-server"), authority.CertificatePath(),
         "unable to get local issuer certificate"},
        {"test authority with the system's store", authority.Issue("server"), "",
         "unable to get local issuer certificate"},
        {"another host name", authority.Issue("elsewhere", {.altNames = "DNS:elsewhere.example"}),
         authority.CertificatePath(), "no alternative certificate subject name matches target host name '127.0.0.1'"},
        {"expired", authority.Issue("expired", {.validFromDays = -30, .validToDays = -1}), authority.CertificatePath(),
         "certificate has expired"},
    };
    for (const auto& c : cases) {
        // A new server for each case, because the certificate is fixed at construction and the
        // request count has to start at zero.
        httpstest::TlsServer server(c.keys);
        documents.Register(server.https);
        server.Start();
        // Replaces the choice made in SetUp, so it has to come before the services are called.
        httpx::SetCertificateAuthorityFile(c.trusted);
        for (const auto& service : kServices) {
            SCOPED_TRACE(std::string(c.name) + " / " + service.name);
            auto result = service.call(server, documents);
            // Stops the test here, since the lines below read error(), which exists only on a
            // failed result.
            ASSERT_FALSE(result);
            EXPECT_NE(result.error().message.find(c.reason), std::string::npos) << result.error().message;
            EXPECT_NE(result.error().message.find(server.URL("/")), std::string::npos) << result.error().message;
        }
        // Checked after all services have run: a failed handshake ends the connection before an
        // HTTP request can be read and counted.
        EXPECT_EQ(server.Requests(), 0) << c.name;
    }
}

// The remote sink keeps its TLS connection: one handshake for many event lines.
TEST_F(Https, RemoteSinkPostsEveryLineOverOneTlsConnection) {
    httpstest::TlsServer server(authority.Issue("server"));
    std::mutex mutex;
    std::vector<std::string> bodies;
    // Runs on a server thread while the test thread later reads bodies, hence the mutex.
    server.https.Post("/services/collector/raw", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        // Content type and body are joined so that a single prefix check covers both.
        bodies.push_back(req.get_header_value("Content-Type") + " " + req.body);
        res.set_content(R"({"text":"Success","code":0})", "application/json");
    });
    server.Start();
    auto created = xlog::CreateWithSinks(xlog::CreateConfig(
        xlog::Level::Info, true, "", "",
        xlog::RemoteConfig{.Url = server.URL("/services/collector/raw"), .Headers = kCollectorHeaders}));
    for (int i = 0; i < 5; ++i) created.logger.Info("event " + std::to_string(i));
    ASSERT_TRUE(testutil::WaitFor([&] { return server.Requests() == 5; }));
    auto ports = server.ClientPorts();
    // A client port stands for one TCP connection, so five equal ports mean a single handshake. A
    // reconnect after the second line would give a count of 2.
    EXPECT_EQ(std::count(ports.begin(), ports.end(), ports.front()), 5);
    std::lock_guard lock(mutex);
    // Guards the index below: events 0 to 4 make five bodies, and bodies[4] is the last.
    ASSERT_EQ(bodies.size(), 5u);
    EXPECT_TRUE(bodies[4].starts_with("application/json {\"level\":\"info\"")) << bodies[4];
}

// An https request is never continued over plain http (its access headers would travel in the
// clear); a redirect that stays on https is followed.
TEST_F(Https, RedirectFromHttpsToHttpIsRefused) {
    // Serves the same documents with the same key, so a client that did follow the redirect would
    // succeed. The refusal therefore cannot be mistaken for a missing page.
    remotetest::LoopbackServer plain;
    documents.Register(plain.http);
    plain.Start();
    httpstest::TlsServer server(authority.Issue("server"));
    documents.Register(server.https);
    // The group captures the path behind the prefix: /to-http/ztr/ redirects to /ztr/ on the plain
    // server.
    server.https.Get("/to-http(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_redirect(plain.URL(req.matches[1]));
    });
    server.https.Get("/to-https(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_redirect(server.URL(req.matches[1]));
    });
    server.Start();

    struct Case {
        const char* name;
        // The prefix goes in front of the service's usual path and selects the redirect route, so
        // one call serves both the refused and the followed case.
        std::function<util::Result<void>(const std::string& prefix)> call;
    } cases[] = {
        {"release information",
         [&](const std::string& prefix) {
             build::UPDATE_INFO_URL = server.URL(prefix + "/ztr/");
             build::UPDATE_INFO_KEY = documents.key;
             auto info = ztr::GetLatestInfo();
             return info ? util::Result<void>() : std::unexpected(info.error());
         }},
        {"group selection",
         [&](const std::string& prefix) {
             auto groups = ugs::FetchandDecode(server.URL(prefix + "/ugs/"), documents.key);
             return groups ? util::Result<void>() : std::unexpected(groups.error());
         }},
        {"tunnel program download",
         [&](const std::string& prefix) {
             testutil::TempDir target;
             std::FILE* out = std::tmpfile();
             cloudflared::DownloadOptions options;
             options.out = out;
             auto downloaded = cloudflared::downloadCloudflared((target / "cloudflared").string(),
                                                                server.URL(prefix + "/cloudflared.tar.gz"),
                                                                demo::Sha256Hex(kTunnel), options);
             std::fclose(out);
             return downloaded ? util::Result<void>() : std::unexpected(downloaded.error());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = c.call("/to-http");
        ASSERT_FALSE(refused);
        // The error has to name the target as well as the change of scheme, which shows that the
        // redirect itself was the cause.
        EXPECT_NE(refused.error().message.find("redirected from https to http (" + plain.URL("/")), std::string::npos)
            << refused.error().message;
        // Same service and same documents, with only the target's scheme changed, so success here
        // shows that redirects as such are not what was refused.
        auto followed = c.call("/to-https");
        EXPECT_TRUE(followed) << followed.error().message;
    }
    // Covers all cases together: the client gave up before sending anything to the plain server,
    // not after reading its answer.
    EXPECT_EQ(plain.Requests(), 0);
}

}  // namespace
