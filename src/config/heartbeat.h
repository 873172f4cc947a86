// The heartbeat: a small pulse document posted to the event collector right away and then
// again each period after the previous attempt ended, for the rest of the run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "util/http/http.h"
#include "util/xlog/logger.h"

namespace config {

// What every pulse identifies, captured when the heartbeat starts.
struct Pulse {
    std::string sessionID;     // 36-character UUID text
    std::string appName;       // APP_NAME
    std::string appBuild;      // APP_BUILD
    std::string appDirectory;  // the application directory's name
    std::string appVersion;    // APP_VERSION
    std::string appEnvironment;
    std::string user;  // the true user name
};

struct HeartbeatOptions {
    std::chrono::milliseconds period{15000};
    std::chrono::seconds requestTimeout{10};  // connecting and the whole post, each
};

// The pulse document: a compact JSON object of strings, members in this order: time (local,
// RFC 3339 with nanoseconds), session.id, runtime.goos, runtime.goarch, application.name,
// application.build, application.user, application.directory, application.version,
// application.environment, level ("pulse"), heartbeat (the sequence number).
std::string pulseDocument(const Pulse& pulse, std::chrono::system_clock::time_point now, uint64_t sequence);

// The heartbeat's thread and the signal that ends it. The client never stops its own: the
// thread runs until the process ends, also after the control is gone (its destructor detaches
// it; the thread shares only the signal). A test ends it with Stop, which joins the thread.
class HeartbeatControl {
public:
    HeartbeatControl() = default;
    ~HeartbeatControl();
    HeartbeatControl(const HeartbeatControl&) = delete;
    HeartbeatControl& operator=(const HeartbeatControl&) = delete;

    // Asks the loop to end and waits until it has (at most the attempt in progress).
    void Stop();

    // What the loop watches: set `stopping` under `mutex` and notify `changed` to end it.
    struct Signal {
        std::mutex mutex;
        std::condition_variable changed;
        bool stopping = false;
    };

private:
    friend std::shared_ptr<HeartbeatControl> startHeartbeat(const xlog::Logger&, const Pulse&, const std::string&,
                                                            const httpx::Headers&, const HeartbeatOptions&);
    std::shared_ptr<Signal> signal_ = std::make_shared<Signal>();
    std::mutex stopping_;  // one Stop joins the thread, a second one finds it joined
    std::thread thread_;   // not joinable when no thread could be started
};

// The loop, on the calling thread: pulse 1 at once, then one per period, each attempt counted
// whether or not it was delivered, all on one connection while the collector keeps it open.
// Failures are logged and never end it; `signal` does.
void heartbeat(const xlog::Logger& logger, const Pulse& pulse, const std::string& url, const httpx::Headers& headers,
               HeartbeatControl::Signal& signal, const HeartbeatOptions& options);

// Runs the loop on a background thread of its own and returns its control.
std::shared_ptr<HeartbeatControl> startHeartbeat(const xlog::Logger& logger, const Pulse& pulse, const std::string& url,
                                                 const httpx::Headers& headers, const HeartbeatOptions& options = {});

}  // namespace config
