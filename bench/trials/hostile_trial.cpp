// Runs one remote service call of the client, as the start-up stages make it, and prints its
// outcome: "ok", or "error (<n> bytes): <message>". Usage:
//   hostile_trial release|groups|download|health|event|pulse URL [download total seconds]
// The access token headers are set to canary values; TMPDIR decides where the download goes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "build/settings.h"
#include "cloudflared/update.h"
#include "config/health.h"
#include "config/heartbeat.h"
#include "ugs/ugs.h"
#include "util/xlog/logger.h"
#include "util/xlog/sinks.h"
#include "ztr/ztr.h"

namespace {

const httpx::Headers kCollectorHeaders = {{"Authorization", "Token canary-collector-key"}};

util::Result<void> run(const std::string& service, const std::string& url, long totalSeconds) {
    if (service == "release") {
        build::UPDATE_INFO_URL = url;
        build::UPDATE_INFO_KEY = std::string(64, '0');
        auto info = ztr::GetLatestInfo();
        return info ? util::Result<void>() : std::unexpected(info.error());
    }
    if (service == "groups") {
        auto groups = ugs::FetchandDecode(url, std::string(64, '0'));
        return groups ? util::Result<void>() : std::unexpected(groups.error());
    }
    if (service == "download") {
        cloudflared::DownloadOptions options;
        options.out = stderr;
        if (totalSeconds > 0) options.totalTime = std::chrono::seconds(totalSeconds);
        std::string target = cloudflared::TempDir() + "/trial-target";
        auto downloaded = cloudflared::downloadCloudflared(target, url, std::string(64, '0'), options);
        return downloaded ? util::Result<void>() : std::unexpected(downloaded.error());
    }
    if (service == "health") return config::remoteLogHealthCheck(url, kCollectorHeaders);
    if (service == "event") {
        xlog::RemoteConfig remote{.Url = url, .Headers = kCollectorHeaders};
        auto sent = remote.Write("{\"message\":\"trial\"}\n");
        return sent ? util::Result<void>() : std::unexpected(sent.error());
    }
    if (service == "pulse") {
        // One pulse; its failure is logged to standard error as the client logs it.
        auto logger = xlog::CreateWithSinks(xlog::CreateConfig(xlog::Level::Info, false, "", "", std::nullopt));
        config::HeartbeatControl::Signal signal;
        signal.stopping = true;
        config::heartbeat(logger.logger, config::Pulse{}, url, kCollectorHeaders, signal, {});
        if (logger.sinks) logger.sinks->Flush(std::chrono::seconds(5));
        return {};
    }
    return util::Fail("unknown service " + service);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s release|groups|download|health|event|pulse URL [total seconds]\n", argv[0]);
        return 2;
    }
    build::CLOUDFLARE_SERVICE_ID = "canary-id.access";
    build::CLOUDFLARE_SERVICE_KEY = "canary-secret";
    auto result = run(argv[1], argv[2], argc > 3 ? std::atol(argv[3]) : 0);
    if (result) {
        std::printf("ok\n");
        return 0;
    }
    std::printf("error (%zu bytes): %s\n", result.error().message.size(), result.error().message.c_str());
    return 1;
}
