#include "config/heartbeat.h"

#include <memory>
#include <system_error>
#include <thread>

#include "build/settings.h"
#include "util/xlog/request_url.h"

namespace config {

std::string pulseDocument(const Pulse& pulse, std::chrono::system_clock::time_point now, uint64_t sequence) {
    std::string out = "{";
    auto member = [&out](std::string_view key, std::string_view value) {
        if (out.size() > 1) out.push_back(',');
        xlog::AppendJsonString(out, key);
        out.push_back(':');
        xlog::AppendJsonString(out, value);
    };
    member("time", xlog::FormatTimeLocal(now));
    member("session.id", pulse.sessionID);
    member("runtime.goos", build::TARGET_OS);
    member("runtime.goarch", build::TARGET_ARCH);
    member("application.name", pulse.appName);
    member("application.build", pulse.appBuild);
    member("application.user", pulse.user);
    member("application.directory", pulse.appDirectory);
    member("application.version", pulse.appVersion);
    member("application.environment", pulse.appEnvironment);
    member("level", "pulse");
    member("heartbeat", std::to_string(sequence));
    out.push_back('}');
    return out;
}

void HeartbeatControl::Stop() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return finished_; });
}

void heartbeat(const xlog::Logger& logger, const Pulse& pulse, const std::string& url, const httpx::Headers& headers,
               const std::shared_ptr<HeartbeatControl>& control, const HeartbeatOptions& options) {
    // Every pulse goes over this client's connection while the collector keeps it open.
    auto client = std::make_unique<httpx::Client>();
    uint64_t sequence = 0;
    for (;;) {
        auto now = xlog::utcNow();
        ++sequence;
        std::string document = pulseDocument(pulse, now, sequence);
        if (auto valid = xlog::checkRequestUrl(url); !valid) {
            logger.Error("error creating application pulse request", {xlog::Err(valid.error())});
        } else {
            httpx::Request request;
            request.method = "POST";
            request.url = url;
            request.headers = headers;
            request.headers.emplace_back("Content-Type", "application/json");
            request.body = std::move(document);
            request.connectTimeout = options.requestTimeout;
            request.totalTimeout = options.requestTimeout;
            // The response, whatever its status, is not looked at.
            if (auto sent = client->Do(request); !sent)
                logger.Error("error checking application pulse", {xlog::Err(sent.error())});
        }
        std::unique_lock lock(control->mutex_);
        if (control->changed_.wait_for(lock, options.period, [&] { return control->stopping_; })) break;
    }
    client.reset();  // the connection is closed once Stop returns
    std::lock_guard lock(control->mutex_);
    control->finished_ = true;
    control->changed_.notify_all();
}

std::shared_ptr<HeartbeatControl> startHeartbeat(const xlog::Logger& logger, const Pulse& pulse, const std::string& url,
                                                 const httpx::Headers& headers, const HeartbeatOptions& options) {
    auto control = std::make_shared<HeartbeatControl>();
    // Detached: the heartbeat lives as long as the process; its thread owns what it reads.
    try {
        std::thread([logger, pulse, url, headers, control, options] {
            heartbeat(logger, pulse, url, headers, control, options);
        }).detach();
    } catch (const std::system_error& e) {
        logger.Error("error starting heartbeat", {xlog::Str("error", e.what())});
        std::lock_guard lock(control->mutex_);
        control->finished_ = true;
    }
    return control;
}

}  // namespace config
