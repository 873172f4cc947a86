// Every remote service of the client against a hostile plain-HTTP loopback server: redirects to
// another host (a recording server on 127.0.0.2) must not carry the client's headers there,
// endless bodies end at the service's bound, and a large error page stays out of messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>

#include "build/settings.h"
#include "cloudflared/update.h"
#include "config/health.h"
#include "config/heartbeat.h"
#include "loopback_server.h"
#include "support/testutil.h"
#include "tar_gz.h"
#include "ugs/ugs.h"
#include "util/http/http.h"
#include "util/xlog/sinks.h"
#include "ztr/ztr.h"

namespace {

constexpr const char* kReleaseYaml = "ztr:\n  active:\n    version: 1.2.9\n";
constexpr const char* kGroups = R"({"version":"3","name_translation":{"g1":"Finance"},"group_selection":{}})";
constexpr const char* kTunnel = "#!/bin/sh\necho tunnel\n";
constexpr std::uint64_t kArchiveCap = 1 << 20;  // test-sized, in place of the shipped 512 MiB
const httpx::Headers kCollectorHeaders = {{"Authorization", "Token canary-remote-log-key-5d1e"}};
const char* const kCredentialHeaders[] = {"CF-Access-Client-Id", "CF-Access-Client-Secret", "Authorization"};

// A loopback server with the real documents of every service under "/", and a hostile twin of
// each under "/same/" (redirected within the server), "/away/" (redirected to `elsewhere`),
// "/endless/" (a body that never ends) and "/error-page/" (a 1 MB error page).
struct Hostile {
    std::string key = remotetest::NewKey();
    std::string archive;
    remotetest::LoopbackServer server;
    remotetest::LoopbackServer elsewhere{"127.0.0.2"};
    std::string errorPage = std::string("<h1>down</h1>\x01\xff") + std::string(1 << 20, 'x');
    std::mutex mutex;
    std::vector<std::string> credentialsElsewhere;  // "name: value" of each credential header seen there

    Hostile() {
        auto packed = demo::PackTarGz({{.name = "cloudflared", .content = kTunnel}});
        EXPECT_TRUE(packed.has_value());
        archive = packed.value_or("");
        serveDocuments(server.http, [](const httplib::Request&) {});
        auto record = [this](const httplib::Request& req) {
            std::lock_guard lock(mutex);
            for (const char* name : kCredentialHeaders)
                if (req.has_header(name)) credentialsElsewhere.push_back(name + (": " + req.get_header_value(name)));
        };
        serveDocuments(elsewhere.http, record);
        elsewhere.http.Get(".*", [record](const httplib::Request& req, httplib::Response&) { record(req); });
        elsewhere.http.Post(".*", [record](const httplib::Request& req, httplib::Response&) { record(req); });
        auto redirect = [this](const char* prefix, std::function<std::string(const std::string&)> to) {
            auto handler = [to](const httplib::Request& req, httplib::Response& res) {
                res.set_redirect(to(req.matches[1]));
            };
            server.http.Get(std::string(prefix) + "(/.*)", handler);
            server.http.Post(std::string(prefix) + "(/.*)", handler);
        };
        redirect("/same", [this](const std::string& path) { return server.URL(path); });
        redirect("/away", [this](const std::string& path) { return elsewhere.URL(path); });
        auto endless = [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
                static const std::string chunk(64 << 10, 'e');
                return sink.write(chunk.data(), chunk.size());
            });
        };
        server.http.Get("/endless/.*", endless);
        server.http.Post("/endless/.*", endless);
        auto errorPageHandler = [this](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content(errorPage, "text/html");
        };
        server.http.Get("/error-page/.*", errorPageHandler);
        server.http.Post("/error-page/.*", errorPageHandler);
        server.Start();
        elsewhere.Start();
    }

    // The documents, each request first shown to `record`.
    void serveDocuments(httplib::Server& http, const std::function<void(const httplib::Request&)>& record) const {
        auto serve = [&](const std::string& path, std::string body, const std::string& type) {
            http.Get(path, [record, body, type](const httplib::Request& req, httplib::Response& res) {
                record(req);
                res.set_content(body, type);
            });
        };
        serve("/ztr/", remotetest::SealDocument(kReleaseYaml, key), "text/plain");
        serve("/ugs/", remotetest::SealDocument(kGroups, key), "text/plain");
        serve("/cloudflared.tar.gz", archive, "application/gzip");
        serve("/services/collector/health", R"({"text":"HEC is healthy","code":17})", "application/json");
        http.Post("/services/collector/raw", [record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(R"({"text":"Success","code":0})", "application/json");
        });
    }

    std::vector<std::string> CredentialsElsewhere() {
        std::lock_guard lock(mutex);
        return credentialsElsewhere;
    }
};

// One service of the client asking `url`; an error carries the client's message.
struct Service {
    const char* name;
    const char* path;
    bool sendsHeaders;
    std::function<util::Result<void>(const std::string& url, const Hostile& hostile)> call;
};

util::Result<void> fetchReleaseInformation(const std::string& url, const Hostile& hostile) {
    build::UPDATE_INFO_URL = url;
    build::UPDATE_INFO_KEY = hostile.key;
    auto info = ztr::GetLatestInfo();
    if (!info) return std::unexpected(info.error());
    if (info->ZTRelease.Active.Version != "1.2.9") return util::Fail("wrong release " + info->ZTRelease.Active.Version);
    return {};
}

util::Result<void> fetchGroupSelection(const std::string& url, const Hostile& hostile) {
    auto groups = ugs::FetchandDecode(url, hostile.key);
    if (!groups) return std::unexpected(groups.error());
    if (groups->NameTranslation["g1"] != "Finance") return util::Fail("wrong group selection");
    return {};
}

util::Result<void> downloadTunnel(const std::string& url, const Hostile&) {
    testutil::TempDir dir;
    std::string target = (dir / "cloudflared").string();
    std::FILE* out = std::tmpfile();
    cloudflared::DownloadOptions options;
    options.out = out;
    options.maxArchiveBytes = kArchiveCap;
    auto downloaded = cloudflared::downloadCloudflared(target, url, demo::Sha256Hex(kTunnel), options);
    std::fclose(out);
    if (!downloaded) return std::unexpected(downloaded.error());
    if (!downloaded->matched || testutil::ReadFile(target) != kTunnel) return util::Fail("wrong tunnel program");
    return {};
}

util::Result<void> checkCollectorHealth(const std::string& url, const Hostile&) {
    return config::remoteLogHealthCheck(url, kCollectorHeaders);
}

util::Result<void> postEvent(const std::string& url, const Hostile&) {
    xlog::RemoteConfig remote{.Url = url, .Headers = kCollectorHeaders};
    httpx::Client client;
    auto sent = remote.Write(client, "{\"message\":\"event\"}\n");
    if (!sent) return std::unexpected(sent.error());
    return {};
}

// One pulse on this thread (the loop ends after its first attempt when asked to before it
// starts): delivered, or the error the heartbeat logged about it.
util::Result<void> sendPulse(const std::string& url, const Hostile&) {
    testutil::LogCapture log;
    config::HeartbeatControl::Signal signal;
    signal.stopping = true;
    config::heartbeat(log.logger(), config::Pulse{.sessionID = "0f8fad5b-d9cb-469f-a165-70867728950e"}, url,
                      kCollectorHeaders, signal, {});
    if (log.Lines().empty()) return {};
    auto line = nlohmann::json::parse(log.Lines().front());
    return util::Fail(line.value("error", line.dump()));
}

const Service kServices[] = {
    {"release information", "/ztr/", true, fetchReleaseInformation},
    {"group selection", "/ugs/", true, fetchGroupSelection},
    {"tunnel program download", "/cloudflared.tar.gz", false, downloadTunnel},
    {"collector health check", "/services/collector/health", true, checkCollectorHealth},
    {"collector event", "/services/collector/raw", true, postEvent},
    {"pulse", "/services/collector/raw", true, sendPulse},
};

class HostileServices : public ::testing::Test {
protected:
    void SetUp() override {
        build::CLOUDFLARE_SERVICE_ID = "0123456789abcdef0123456789abcdef.access";
        build::CLOUDFLARE_SERVICE_KEY = "secret-value";
    }

    testutil::TempDir tmp;
    testutil::ScopedEnv tmpdir{"TMPDIR", tmp.str()};
    Hostile hostile;
};

// A redirect within the origin is followed; one to another host is refused, and says so, for
// every request that carries headers of the client; the download (no headers of its own)
// follows it. Either way no credential reaches the other host.
TEST_F(HostileServices, RedirectsKeepTheClientsHeadersAtTheirOrigin) {
    for (const auto& service : kServices) {
        SCOPED_TRACE(service.name);
        auto same = service.call(hostile.server.URL("/same" + std::string(service.path)), hostile);
        EXPECT_TRUE(same) << same.error().message;

        int before = hostile.elsewhere.Requests();
        std::string away = hostile.elsewhere.URL(service.path);
        auto result = service.call(hostile.server.URL("/away" + std::string(service.path)), hostile);
        if (service.sendsHeaders) {
            EXPECT_FALSE(result);
            std::string message = result ? "" : result.error().message;
            EXPECT_NE(message.find("redirected to another host (" + away + "), not followed"), std::string::npos)
                << message;
            EXPECT_EQ(hostile.elsewhere.Requests(), before);
        } else {
            EXPECT_TRUE(result) << result.error().message;
            EXPECT_EQ(hostile.elsewhere.Requests(), before + 1);
        }
    }
    EXPECT_EQ(hostile.CredentialsElsewhere(), std::vector<std::string>{});
}

// A body that never ends fails the request as soon as it passes the service's bound: a few MiB
// for a document, a few KiB for a collector's answer, the archive's own bound for the download.
TEST_F(HostileServices, EndlessBodyEndsAtTheServicesBound) {
    const std::uint64_t bounds[] = {httpx::kDocumentLimit, httpx::kDocumentLimit, kArchiveCap,
                                    httpx::kAnswerLimit,   httpx::kAnswerLimit,   httpx::kAnswerLimit};
    for (size_t i = 0; i < std::size(kServices); ++i) {
        SCOPED_TRACE(kServices[i].name);
        std::string url = hostile.server.URL("/endless" + std::string(kServices[i].path));
        auto result = kServices[i].call(url, hostile);
        ASSERT_FALSE(result);
        EXPECT_NE(
            result.error().message.find(" " + url + ": response body exceeds " + std::to_string(bounds[i]) + " bytes"),
            std::string::npos)
            << result.error().message;
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// A 1 MB error page: no message about it holds more than its first few hundred bytes, with its
// control bytes escaped and invalid UTF-8 replaced.
TEST_F(HostileServices, ErrorPageStaysOutOfMessages) {
    for (const auto& service : kServices) {
        SCOPED_TRACE(service.name);
        auto result = service.call(hostile.server.URL("/error-page" + std::string(service.path)), hostile);
        ASSERT_FALSE(result);
        EXPECT_LT(result.error().message.size(), 600u) << result.error().message.substr(0, 600);
    }
    auto info = fetchReleaseInformation(hostile.server.URL("/error-page/ztr/"), hostile);
    ASSERT_FALSE(info);
    EXPECT_TRUE(info.error().message.starts_with(
        "error downloading update info; return body: <h1>down</h1>\\x01\xEF\xBF\xBDxxx"))
        << info.error().message;
    EXPECT_TRUE(info.error().message.ends_with("xxx... (" + std::to_string(hostile.errorPage.size()) + " bytes);"))
        << info.error().message;
}

}  // namespace
