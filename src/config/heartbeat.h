// The heartbeat: a small pulse document posted to the event collector right away and then
// again each period after the previous attempt ended, for the rest of the run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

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

// Lets a test end a heartbeat; the client never stops its own.
class HeartbeatControl {
public:
    // Asks the loop to end and waits until it has (at most the attempt in progress).
    void Stop();

private:
    friend void heartbeat(const xlog::Logger&, const Pulse&, const std::string&, const httpx::Headers&,
                          const std::shared_ptr<HeartbeatControl>&, const HeartbeatOptions&);
    friend std::shared_ptr<HeartbeatControl> startHeartbeat(const xlog::Logger&, const Pulse&, const std::string&,
                                                            const httpx::Headers&, const HeartbeatOptions&);
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool finished_ = false;
};

// The loop, on the calling thread: pulse 1 at once, then one per period, each attempt counted
// whether or not it was delivered, all on one connection while the collector keeps it open.
// Failures are logged and never end it; `control` does.
void heartbeat(const xlog::Logger& logger, const Pulse& pulse, const std::string& url, const httpx::Headers& headers,
               const std::shared_ptr<HeartbeatControl>& control, const HeartbeatOptions& options);

// Runs the loop on a background thread of its own and returns its control.
std::shared_ptr<HeartbeatControl> startHeartbeat(const xlog::Logger& logger, const Pulse& pulse, const std::string& url,
                                                 const httpx::Headers& headers, const HeartbeatOptions& options = {});

}  // namespace config
