// The spawner thread and the list of supervised children (see spawn.h).
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "util/xcmd/child_state.h"

extern char** environ;

namespace xcmd {

namespace {

using Children = std::map<pid_t, std::shared_ptr<ProcessState>>;

// One supervised start, handed from its caller to the spawner thread. It lives on the
// caller's stack until `done`. The caller makes everything the spawner needs, the child's
// entry of the list too: the spawner allocates nothing, so it never costs a malloc arena.
struct Request {
    const std::vector<char*>* argv;
    std::vector<std::string> candidates;  // the paths exec tries, in order
    Output output;
    std::shared_ptr<ProcessState> state;
    Children::node_type entry;  // the child's entry of the list, keyed once it has a pid
    bool done = false;
    pid_t pid = -1;
    int error = 0;
};

// Never destroyed: the spawner and the reaping threads use it while the process exits.
struct Supervisor {
    std::mutex mutex;              // guards the members below but `spawning`
    std::condition_variable wake;  // for the spawner: a request came
    std::condition_variable done;  // for the callers: a request was served
    std::deque<Request*> requests;
    bool spawnerRunning = false;
    Children children;  // supervised and not yet reaped
    // Held by the spawner from the vfork until the child is listed, so that
    // EndSupervisedChildren never misses a child that exists but is not listed yet.
    std::mutex spawning;
};

std::atomic<Supervisor*> current{nullptr};

// A forked copy of the process (not a child about to exec) has neither the spawner thread nor
// the children of the original, so it starts with a supervisor of its own; the original's is
// left as the fork found it (maybe locked by a thread the copy does not have).
void startAfreshAfterFork() { current.store(nullptr); }

Supervisor& supervisor() {
    static const int watchingForks = ::pthread_atfork(nullptr, nullptr, startAfreshAfterFork);
    (void)watchingForks;
    Supervisor* s = current.load(std::memory_order_acquire);
    if (s) return *s;
    auto* fresh = new Supervisor;
    if (current.compare_exchange_strong(s, fresh)) return *fresh;
    delete fresh;
    return *s;
}

// The paths exec tries for `program`, as execvp does: the name itself when it has a "/",
// else the name in each PATH entry (an empty entry is the working directory).
std::vector<std::string> searchPath(const std::string& program) {
    if (program.empty()) return {};
    if (program.find('/') != std::string::npos) return {program};
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    for (size_t start = 0;;) {
        size_t colon = dirs.find(':', start);
        std::string_view dir = dirs.substr(start, colon == std::string_view::npos ? colon : colon - start);
        candidates.push_back(dir.empty() ? program : std::string(dir) + "/" + program);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return candidates;
}

// From here to serve: the child's side between vfork and exec. It runs in the client's memory
// while other threads of the client go on (and may hold any lock), so it makes system calls
// only: no allocation, no lock, no change to anything of the client's.

[[noreturn]] void failChild(int errorFd, int error) {
    while (::write(errorFd, &error, sizeof error) == -1 && errno == EINTR) {
    }
    ::_exit(127);
}

// `fd` becomes `target`, kept across exec; -1 keeps the client's own.
bool redirect(int fd, int target) {
    if (fd < 0) return true;
    if (fd == target) return ::fcntl(target, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

bool closeRange(unsigned first, unsigned last) {
    if (first > last) return true;
    if (::close_range(first, last, 0) == 0) return true;
    if (errno != ENOSYS) return false;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    for (rlim_t fd = first; fd <= last && fd < limit.rlim_cur; ++fd) ::close(static_cast<int>(fd));
    return true;
}

[[noreturn]] void execChild(const Request& request, int errorFd, pid_t client) {
    // SIGKILL when the spawner thread ends, which is when the client ends. A client that ended
    // before this call sends nothing, and the child is someone else's by now: it goes at once.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failChild(errorFd, errno);
    if (::getppid() != client) ::_exit(127);

    // Standard descriptors the client did not have: the error pipe must not be one of them.
    if (errorFd <= STDERR_FILENO) {
        errorFd = ::fcntl(errorFd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (errorFd < 0) ::_exit(127);
    }
    int null = ::open("/dev/null", O_RDONLY);
    if (null < 0) failChild(errorFd, errno);
    if (null != STDIN_FILENO) {
        if (::dup2(null, STDIN_FILENO) != STDIN_FILENO) failChild(errorFd, errno);
        ::close(null);
    }
    if (!redirect(request.output.Out, STDOUT_FILENO) || !redirect(request.output.Err, STDERR_FILENO))
        failChild(errorFd, errno);
    // The error pipe is close-on-exec: it tells the spawner whether exec happened.
    const unsigned pipeFd = static_cast<unsigned>(errorFd);
    if (!closeRange(STDERR_FILENO + 1, pipeFd - 1) || !closeRange(pipeFd + 1, ~0U)) failChild(errorFd, errno);

    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) (void)::sigaction(sig, &defaults, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    int error = ENOENT;
    bool denied = false;
    for (const auto& path : request.candidates) {
        ::execve(path.c_str(), request.argv->data(), environ);
        error = errno;
        switch (error) {
            case EACCES:
                denied = true;
                break;
            case ENOENT:
            case ENOTDIR:
            case ESTALE:
            case ENODEV:
            case ETIMEDOUT:
                break;  // the next entry of the path
            default:
                failChild(errorFd, error);
        }
    }
    failChild(errorFd, denied ? EACCES : error);
}

void serve(Supervisor& s, Request& request) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        request.error = errno;
        return;
    }
    const pid_t client = ::getpid();
    pid_t pid = -1;
    int forkError = 0;
    {
        std::lock_guard spawning(s.spawning);
        // vfork, as posix_spawn does: a client with much memory does not copy its page tables
        // for every tunnel. This thread waits until the child has called exec or exited.
        pid = ::vfork();
        if (pid == 0) execChild(request, pipeFds[1], client);
        forkError = errno;
        if (pid > 0) {
            std::lock_guard lock(s.mutex);
            request.entry.key() = pid;
            s.children.insert(std::move(request.entry));
        }
    }
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        request.error = forkError;
        return;
    }
    int error = 0;
    ssize_t n;
    while ((n = ::read(pipeFds[0], &error, sizeof error)) == -1 && errno == EINTR) {
    }
    ::close(pipeFds[0]);
    if (n == static_cast<ssize_t>(sizeof error)) {
        // The child exits at once. Off the list before its pid is released (see Reap); the
        // entry goes back to the caller, who frees it.
        {
            std::lock_guard lock(s.mutex);
            request.entry = s.children.extract(pid);
        }
        std::lock_guard lock(request.state->mutex);
        int status = 0;
        while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
        }
        request.state->status = status;
        request.state->exited = true;
        request.state->ended.notify_all();
        request.error = error;
        return;
    }
    request.pid = pid;  // exec closed the pipe (or the child was killed first: its waiter reports it)
}

// The spawner thread. Its children get SIGKILL when it ends, so it never returns: it lives as
// long as the process and ends with it. Signals stay blocked here, so no handler of the
// client's can run in a child before the child resets them.
void spawnerLoop(Supervisor* s) {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
        Request* request = nullptr;
        {
            std::unique_lock lock(s->mutex);
            s->wake.wait(lock, [&] { return !s->requests.empty(); });
            request = s->requests.front();
            s->requests.pop_front();
        }
        serve(*s, *request);
        {
            std::lock_guard lock(s->mutex);
            request->done = true;
        }
        s->done.notify_all();
    }
}

}  // namespace

util::Result<pid_t> detail::StartSupervised(const std::string& program, const std::vector<char*>& argv, Output output,
                                            const std::shared_ptr<ProcessState>& state) {
    Children entry{{0, state}};
    Request request{&argv, searchPath(program), output, state, entry.extract(entry.begin())};
    if (request.candidates.empty()) return util::Fail(std::strerror(ENOENT));
    Supervisor& s = supervisor();
    std::unique_lock lock(s.mutex);
    if (!s.spawnerRunning) {
        try {
            // Detached, for the life of the process: a supervised child's parent-death signal
            // fires when this thread ends, so it must never end before the process does. The
            // supervisor it uses is never destroyed.
            std::thread(spawnerLoop, &s).detach();
        } catch (const std::system_error& e) {
            return util::Fail(std::string("starting the spawner: ") + e.what());
        }
        s.spawnerRunning = true;
    }
    s.requests.push_back(&request);
    s.wake.notify_one();
    s.done.wait(lock, [&] { return request.done; });
    if (request.error != 0) return util::Fail(std::strerror(request.error));
    return request.pid;
}

void detail::Unlist(pid_t pid) {
    Supervisor& s = supervisor();
    std::lock_guard lock(s.mutex);
    s.children.erase(pid);
}

std::vector<pid_t> EndSupervisedChildren(std::chrono::milliseconds timeout) {
    Supervisor* s = current.load();
    if (!s) return {};
    std::vector<std::pair<pid_t, std::shared_ptr<ProcessState>>> listed;
    {
        std::lock_guard spawning(s->spawning);
        std::lock_guard lock(s->mutex);
        listed.assign(s->children.begin(), s->children.end());
    }
    // As Process::Kill: a child marked exited may have a reused pid and is left alone.
    std::vector<std::pair<pid_t, std::shared_ptr<ProcessState>>> killed;
    for (auto& [pid, state] : listed) {
        std::lock_guard lock(state->mutex);
        if (!state->exited && ::kill(pid, SIGKILL) == 0) killed.emplace_back(pid, state);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<pid_t> pids;
    for (auto& [pid, state] : killed) {
        std::unique_lock lock(state->mutex);
        state->ended.wait_until(lock, deadline, [&] { return state->exited; });
        pids.push_back(pid);
    }
    return pids;
}

}  // namespace xcmd
