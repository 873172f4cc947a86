// The reaper thread: one thread waits for every child at once, each through a process
// descriptor (pidfd) in one epoll set, and reaps it as soon as it ends. A hundred tunnels
// cost no thread of their own for this. It starts with the first child and lives as long as
// the process, like the spawner, so that children ending while the client exits are still
// reaped (EndSupervisedChildren waits for that).
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "util/xcmd/child_state.h"

namespace xcmd {

namespace {

struct Child {
    pid_t pid;
    std::shared_ptr<ProcessState> state;
    bool supervised;
};

struct Reaper {
    int epoll = -1;
    std::mutex mutex;
    std::unordered_map<int, Child> children;  // by process descriptor
};

void reaperLoop(Reaper* r) {
    // Signals are for the client's other threads (the termination watcher).
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    epoll_event events[32];
    for (;;) {
        const int n = ::epoll_wait(r->epoll, events, 32, -1);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            Child child;
            {
                std::lock_guard lock(r->mutex);
                auto found = r->children.find(fd);
                if (found == r->children.end()) continue;
                child = std::move(found->second);
                r->children.erase(found);
            }
            // Closed before the child is marked ended: whoever waits for that finds no
            // descriptor of it left. The descriptor was readable, so the child has ended and
            // Reap does not block.
            ::epoll_ctl(r->epoll, EPOLL_CTL_DEL, fd, nullptr);
            ::close(fd);
            detail::Reap(child.pid, child.state, child.supervised);
        }
    }
}

std::atomic<Reaper*> current{nullptr};
std::mutex starting;

// A forked copy of the process (not a child about to exec) has no reaper thread: it starts
// its own with its first child.
void startAfreshAfterFork() { current.store(nullptr); }

// The running reaper; null when its epoll set or thread cannot be had.
Reaper* reaper() {
    static const int watchingForks = ::pthread_atfork(nullptr, nullptr, startAfreshAfterFork);
    (void)watchingForks;
    if (Reaper* r = current.load(std::memory_order_acquire)) return r;
    std::lock_guard lock(starting);
    if (Reaper* r = current.load(std::memory_order_acquire)) return r;
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) return nullptr;
    auto* fresh = new Reaper;  // never destroyed: the thread uses it until the process ends
    fresh->epoll = epoll;
    try {
        std::thread(reaperLoop, fresh).detach();
    } catch (const std::system_error&) {
        ::close(epoll);
        delete fresh;
        return nullptr;
    }
    current.store(fresh, std::memory_order_release);
    return fresh;
}

}  // namespace

bool detail::ReapLater(pid_t pid, const std::shared_ptr<ProcessState>& state, bool supervised) {
    // Our own child, not yet reaped by anyone: the pid cannot have been reused.
    // Through syscall: the C library's header declares the call without C linkage.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return false;
    Reaper* r = reaper();
    if (!r) {
        ::close(fd);
        return false;
    }
    {
        std::lock_guard lock(r->mutex);
        r->children.emplace(fd, Child{pid, state, supervised});
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (::epoll_ctl(r->epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
        std::lock_guard lock(r->mutex);
        r->children.erase(fd);
        ::close(fd);
        return false;
    }
    return true;
}

}  // namespace xcmd
