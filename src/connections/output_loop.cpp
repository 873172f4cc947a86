#include "connections/output_loop.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

namespace connections {

namespace {

void dropCR(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

// A line still waiting for its "\n" is already too long when even a dropped "\r" at its end
// would leave more than the limit.
bool pendingTooLong(const std::string& pending) {
    if (pending.size() > kMaxLineLength + 1) return true;
    return pending.size() == kMaxLineLength + 1 && pending.back() != '\r';
}

void cutLine(std::string& line) {
    line.resize(kMaxLineLength);
    line += kLineCutMarker;
}

}  // namespace

void LineSplitter::Feed(std::string_view chunk, std::vector<std::string>& lines) {
    while (!chunk.empty()) {
        const size_t newline = chunk.find('\n');
        if (skipping_) {
            if (newline == std::string_view::npos) return;
            skipping_ = false;
            chunk.remove_prefix(newline + 1);
            continue;
        }
        if (newline == std::string_view::npos) {
            pending_.append(chunk);
            if (pendingTooLong(pending_)) {
                cutLine(pending_);
                lines.push_back(std::move(pending_));
                pending_.clear();
                skipping_ = true;
            }
            return;
        }
        pending_.append(chunk.substr(0, newline));
        chunk.remove_prefix(newline + 1);
        dropCR(pending_);
        if (pending_.size() > kMaxLineLength) cutLine(pending_);
        lines.push_back(std::move(pending_));
        pending_.clear();
    }
}

void LineSplitter::Finish(std::vector<std::string>& lines) {
    if (pending_.empty()) return;
    dropCR(pending_);
    lines.push_back(std::move(pending_));
    pending_.clear();
}

namespace {

// The output thread and what it follows. Never destroyed: the thread runs until the process
// ends.
class OutputLoop {
public:
    OutputLoop(int epoll, int wake) : epoll_(epoll), wake_(wake) {}

    util::Result<void> Follow(int fd, std::weak_ptr<Process> process, std::unique_ptr<OutputFollower> follower) {
        // Readiness is level-triggered and each turn reads once: the pipe must not block.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        uint64_t id = 0;
        {
            std::lock_guard lock(mutex_);
            id = nextId_++;
            followed_.emplace(id, Followed{fd, std::move(process), std::move(follower), {}});
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = id;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
            const int error = errno;
            std::unique_ptr<OutputFollower> dropped;  // after the lock: it may end a tunnel
            {
                std::lock_guard lock(mutex_);
                dropped = std::move(followed_.at(id).follower);
                followed_.erase(id);
            }
            ::close(fd);
            return util::Fail(std::string("following the output: ") + std::strerror(error));
        }
        return {};
    }

    void Run() {
        // Signals are for the client's other threads (the termination watcher).
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
        epoll_event events[64];
        auto lastTurn = std::chrono::steady_clock::time_point();
        for (;;) {
            int n = ::epoll_wait(epoll_, events, 64, timeoutMs());
            // Busy tunnels mostly print a line at a time: turns that follow each other closely
            // are spaced kGatherTime apart, so that each one reads what many lines brought
            // instead of waking for every line. A turn that left a pipe with more to read
            // (a flood) is followed at once.
            if (n > 0 && !backlog_ && std::chrono::steady_clock::now() - lastTurn < kGatherTime) {
                std::this_thread::sleep_until(lastTurn + kGatherTime);
                n = ::epoll_wait(epoll_, events, 64, 0);
            }
            lastTurn = std::chrono::steady_clock::now();
            backlog_ = false;
            for (int i = 0; i < n; ++i) {
                const uint64_t id = events[i].data.u64;
                if (id == kWake) {
                    uint64_t count = 0;
                    (void)!::read(wake_, &count, sizeof count);
                    continue;
                }
                if (Followed* followed = find(id); followed && followed->fd >= 0) read(id, *followed);
            }
            std::vector<std::pair<uint64_t, int>> reaped;
            {
                std::lock_guard lock(mutex_);
                reaped.swap(reaped_);
            }
            for (const auto& [id, status] : reaped) finish(id, status);
            const auto now = std::chrono::steady_clock::now();
            std::vector<uint64_t> late;
            for (const auto& [id, deadline] : waiting_)
                if (deadline <= now) late.push_back(id);
            for (uint64_t id : late) finish(id, std::nullopt);
        }
    }

private:
    static constexpr uint64_t kWake = 0;  // the wake-up descriptor's key; tunnels count from 1

    struct Followed {
        int fd;  // -1 once the output has ended
        std::weak_ptr<Process> process;
        std::unique_ptr<OutputFollower> follower;
        LineSplitter splitter;
    };

    // Entries are added by any thread and used and removed by the output thread only; the
    // map's nodes stay where they are while others are added.
    Followed* find(uint64_t id) {
        std::lock_guard lock(mutex_);
        auto found = followed_.find(id);
        return found == followed_.end() ? nullptr : &found->second;
    }

    int timeoutMs() const {
        if (waiting_.empty()) return -1;
        auto first = waiting_.front().second;
        for (const auto& [id, deadline] : waiting_) first = std::min(first, deadline);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }

    void read(uint64_t id, Followed& followed) {
        const ssize_t n = ::read(followed.fd, buffer_.data(), buffer_.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        lines_.clear();
        if (n > 0) {
            backlog_ = backlog_ || static_cast<size_t>(n) == buffer_.size();
            followed.splitter.Feed(std::string_view(buffer_.data(), static_cast<size_t>(n)), lines_);
            for (std::string& line : lines_) followed.follower->Line(std::move(line));
            return;
        }
        outputEnded(id, followed);
    }

    // End of file or a read error: the pipe is closed, so a tunnel that goes on writing gets
    // EPIPE instead of blocking on a pipe nobody drains.
    void outputEnded(uint64_t id, Followed& followed) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, followed.fd, nullptr);
        ::close(followed.fd);
        followed.fd = -1;
        followed.splitter.Finish(lines_);
        for (std::string& line : lines_) followed.follower->Line(std::move(line));
        if (!followed.follower->WantsExitStatus()) return finish(id, std::nullopt);
        const std::shared_ptr<Process> process = followed.process.lock();
        if (!process) return finish(id, std::nullopt);
        if (auto status = process->WaitStatus()) return finish(id, status);
        waiting_.emplace_back(id, std::chrono::steady_clock::now() + kExitStatusWait);
        process->OnEnded([this, id](int status) { post(id, status); });
    }

    // On the reaping thread: hands the status over and wakes the output thread.
    void post(uint64_t id, int status) {
        {
            std::lock_guard lock(mutex_);
            reaped_.emplace_back(id, status);
        }
        const uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

    // Gives the follower its end, once (a status that comes after the wait gave up finds nothing).
    void finish(uint64_t id, std::optional<int> status) {
        std::unique_ptr<OutputFollower> follower;
        {
            std::lock_guard lock(mutex_);
            auto found = followed_.find(id);
            if (found == followed_.end()) return;
            follower = std::move(found->second.follower);
            followed_.erase(found);
        }
        std::erase_if(waiting_, [id](const auto& entry) { return entry.first == id; });
        follower->End(status);
        // Destroyed here, on this thread: it may hold the last handle of its tunnel.
    }

    const int epoll_;
    const int wake_;
    std::mutex mutex_;
    std::unordered_map<uint64_t, Followed> followed_;  // guarded by mutex_
    std::vector<std::pair<uint64_t, int>> reaped_;     // guarded by mutex_
    uint64_t nextId_ = kWake + 1;                      // guarded by mutex_
    // The output thread's own.
    std::vector<std::pair<uint64_t, std::chrono::steady_clock::time_point>> waiting_;
    std::vector<char> buffer_ = std::vector<char>(64 * 1024);
    bool backlog_ = false;  // a read of this turn filled the buffer: the pipe may hold more
    std::vector<std::string> lines_;
};

std::atomic<OutputLoop*> current{nullptr};
std::mutex starting;

// A forked copy of the process has no output thread: it starts its own with its first tunnel.
void startAfreshAfterFork() { current.store(nullptr); }

util::Result<OutputLoop*> outputLoop() {
    static const int watchingForks = ::pthread_atfork(nullptr, nullptr, startAfreshAfterFork);
    (void)watchingForks;
    if (OutputLoop* loop = current.load(std::memory_order_acquire)) return loop;
    std::lock_guard lock(starting);
    if (OutputLoop* loop = current.load(std::memory_order_acquire)) return loop;
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) return util::Fail(std::string("epoll: ") + std::strerror(errno));
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = 0;
    if (wake < 0 || ::epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &event) != 0) {
        const int error = errno;
        if (wake >= 0) ::close(wake);
        ::close(epoll);
        return util::Fail(std::string("eventfd: ") + std::strerror(error));
    }
    auto* loop = new OutputLoop(epoll, wake);
    try {
        std::thread([loop] { loop->Run(); }).detach();
    } catch (const std::system_error& e) {
        delete loop;
        ::close(wake);
        ::close(epoll);
        return util::Fail(e.what());
    }
    current.store(loop, std::memory_order_release);
    return loop;
}

}  // namespace

util::Result<void> FollowOutput(int fd, std::weak_ptr<Process> process, std::unique_ptr<OutputFollower> follower) {
    auto loop = outputLoop();
    if (!loop) {
        ::close(fd);
        return util::Wrap("starting output reader: ", loop.error());
    }
    return (*loop)->Follow(fd, std::move(process), std::move(follower));
}

}  // namespace connections
