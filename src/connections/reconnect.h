// Starting dropped tunnels again, and telling the user that a tunnel dropped.
//
// A Reconnector is the process's TunnelObserver (see connection.h). When a connected tunnel
// ends without a stop from the user it sends the desktop notification "<Name> disconnected"
// (when notifications are on) and, when reconnecting is on, starts the tunnel again after 1 s,
// then 2, 4, ... up to 60 s between tries, until a try connects, the user stops the tunnel or
// removes the destination (both call CancelReconnect), or the client exits. While a try waits,
// the wait the row shows (ReconnectingIn) counts down each second. A fixed-port
// destination whose port is taken is not tried again; a searched one passes over the taken
// address.
//
// Threads: Ended arrives on the output thread, Stopped on the thread that stops; the waits run
// on the Timer (one owned thread for the real one), and every start is handed to the
// user-interface thread through Options::Post, as StartCmd changes what that thread reads. One
// mutex guards the schedule. Destroying the Reconnector cancels every wait and joins the
// timer's thread; a start already handed over finds it gone and does nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "connections/connection.h"
#include "util/xlog/logger.h"

namespace connections {

// Runs tasks after a delay: the clock seam of the reconnection.
class Timer {
public:
    using Id = uint64_t;
    virtual ~Timer() = default;
    // Runs `task` once, `delay` from now, on the timer's thread.
    virtual Id After(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    // A task not yet begun never runs; one that runs already is not waited for.
    virtual void Cancel(Id id) = 0;
};

// A timer with one thread of its own, ended and joined when the timer is destroyed (tasks
// still waiting then are dropped).
std::unique_ptr<Timer> NewThreadTimer();

// The wait before try `attempt` (0 for the first): 1 s doubled per try, at most 60 s.
std::chrono::seconds ReconnectDelay(unsigned attempt);

class Reconnector : public TunnelObserver, public std::enable_shared_from_this<Reconnector> {
public:
    struct Options {
        std::function<std::string()> Binary;    // path of the tunnel program (read when a try starts)
        std::function<bool()> Enabled;          // reconnecting on (read on the user-interface thread)
        std::function<bool()> NotificationsOn;  // desktop notifications on
        std::function<void(const std::string& title, const std::string& body)> Notify;
        std::function<void(std::function<void()>)> Post;  // runs a task on the user-interface thread
        xlog::Logger Log;
        // How often the wait shown on the row (ReconnectingIn) counts down; a step longer than
        // the longest wait shows each wait whole until its try.
        std::chrono::seconds CountdownStep{1};
    };

    Reconnector(Options options, std::unique_ptr<Timer> timer);
    ~Reconnector() override;

    void Ended(const std::shared_ptr<Connection>& connection, const TunnelEnd& end) override;
    void Stopped(Connection& connection) override;

    // Cancels every pending try (the client is exiting).
    void CancelAll();

private:
    struct Chain {
        std::weak_ptr<Connection> connection;
        unsigned attempt = 0;  // tries started since the tunnel last connected
        Timer::Id timer = 0;
        uint64_t run = 0;  // the start whose end scheduled the pending try
        bool pending = false;
        std::chrono::seconds left{0};  // until the pending try
        std::chrono::seconds step{0};  // of the countdown task the timer holds
    };

    void decide(const std::shared_ptr<Connection>& connection, const TunnelEnd& end, uint64_t run);
    void schedule(const std::shared_ptr<Connection>& connection, uint64_t run);
    // Under the mutex: the next countdown step of a pending chain.
    void arm(Chain& chain, Connection* key, uint64_t run);
    void tick(Connection* key, uint64_t run);
    void fire(Connection* key, uint64_t run);
    void start(const std::shared_ptr<Connection>& connection, uint64_t run);

    Options options_;
    std::mutex mutex_;
    std::map<Connection*, Chain> chains_;
    std::unique_ptr<Timer> timer_;  // last: destroyed (and its thread joined) first
};

}  // namespace connections
