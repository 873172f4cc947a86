/*
 * Builds a JSON pulse and posts it to the collector in a loop on a background thread.
 * startHeartbeat gives that thread copies of its inputs and a share of the control's Signal;
 * heartbeat posts, then waits on that signal until the next pulse is due. Stop raises the flag and
 * joins the thread.
 */
#include "config/heartbeat.h"

#include <memory>
#include <system_error>
#include <thread>

#include "build/settings.h"
#include "util/xlog/request_url.h"

namespace config {

std::string pulseDocument(const Pulse& pulse, std::chrono::system_clock::time_point now, uint64_t sequence) {
    std::string out = "{";
    // An output longer than the opening brace already holds a member, so the first gets no comma
    // and each later one does. Values are written as strings too: sequence 7 becomes "7".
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

HeartbeatControl::~HeartbeatControl() {
    // The client's heartbeat goes on until the process ends, which ends the thread with it.
    if (thread_.joinable()) thread_.detach();
}

void HeartbeatControl::Stop() {
    std::lock_guard once(stopping_);
    {
        // Set under the mutex the loop waits with. Otherwise the notify could fall between the
        // loop's check and its sleep, and Stop would wait out the period, 15 s by default.
        std::lock_guard lock(signal_->mutex);
        signal_->stopping = true;
    }
    signal_->changed.notify_all();
    if (thread_.joinable()) thread_.join();
}

void heartbeat(const xlog::Logger& logger, const Pulse& pulse, const std::string& url, const httpx::Headers& headers,
               HeartbeatControl::Signal& signal, const HeartbeatOptions& options) {
    // Every pulse goes over this client's connection while the collector keeps it open.
    httpx::Client client;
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
            request.maxBodyBytes = httpx::kAnswerLimit;
            // The response, whatever its status, is not looked at.
            if (auto sent = client.Do(request); !sent)
                logger.Error("error checking application pulse", {xlog::Err(sent.error())});
        }
        // With a 15 s period and a post taking 2 s, pulses start about 17 s apart. The predicate
        // is also tested before sleeping, so a stop raised during the post ends the loop at once.
        std::unique_lock lock(signal.mutex);
        if (signal.changed.wait_for(lock, options.period, [&] { return signal.stopping; })) break;
    }
}  // the connection is closed with the client, before Stop's join returns

std::shared_ptr<HeartbeatControl> startHeartbeat(const xlog::Logger& logger, const Pulse& pulse, const std::string& url,
                                                 const httpx::Headers& headers, const HeartbeatOptions& options) {
    auto control = std::make_shared<HeartbeatControl>();
    try {
        // Captured by value because the thread can outlive the caller's arguments; it holds
        // signal_, not the control, so the control can still be destroyed.
        control->thread_ = std::thread([logger, pulse, url, headers, signal = control->signal_, options] {
            heartbeat(logger, pulse, url, headers, *signal, options);
        });
    } catch (const std::system_error& e) {
        // The control is returned even so; Stop then finds nothing to join.
        logger.Error("error starting heartbeat", {xlog::Str("error", e.what())});
    }
    return control;
}

}  // namespace config
