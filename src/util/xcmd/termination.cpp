#include "util/xcmd/termination.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "util/xcmd/spawn.h"

namespace xcmd {

namespace {

// Never destroyed: the watcher uses it while the process exits.
struct Watch {
    std::mutex mutex;
    bool started = false;
    std::function<void(int)> handler;
    bool handled = false;  // the handler ran: the next signal ends the process at once
};

Watch& watch() {
    static Watch* w = new Watch;
    return *w;
}

sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

// The tunnels first: nothing else is left to end them in an orderly way. Then the default
// action of the signal, so the parent sees what ended the client.
[[noreturn]] void endNow(int signal) {
    (void)EndSupervisedChildren(std::chrono::milliseconds(0));
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    ::sigaction(signal, &defaults, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

void watcher(sigset_t signals) {
    Watch& w = watch();
    for (;;) {
        int signal = 0;
        if (::sigwait(&signals, &signal) != 0) continue;
        std::function<void(int)> handler;
        {
            std::lock_guard lock(w.mutex);
            if (!w.handled && w.handler) {
                handler = w.handler;
                w.handled = true;
            }
        }
        if (!handler) endNow(signal);
        handler(signal);
    }
}

}  // namespace

util::Result<void> WatchTermination() {
    Watch& w = watch();
    std::lock_guard lock(w.mutex);
    if (w.started) return {};
    const sigset_t signals = terminationSignals();
    if (int rc = ::pthread_sigmask(SIG_BLOCK, &signals, nullptr); rc != 0) {
        return util::Fail(std::string("blocking the termination signals: ") + std::strerror(rc));
    }
    try {
        // Detached, for the life of the process: it is what ends an exit started by a signal,
        // and its state is never destroyed (see termination.h).
        std::thread(watcher, signals).detach();
    } catch (const std::system_error& e) {
        ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        return util::Fail(std::string("starting the signal watcher: ") + e.what());
    }
    w.started = true;
    return {};
}

void OnTermination(std::function<void(int signal)> handler) {
    Watch& w = watch();
    std::lock_guard lock(w.mutex);
    w.handler = std::move(handler);
}

}  // namespace xcmd
