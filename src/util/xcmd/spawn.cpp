#include "util/xcmd/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "util/xcmd/child_state.h"

extern char** environ;

namespace xcmd {

bool Process::Exited() const {
    std::lock_guard lock(State->mutex);
    return State->exited;
}

std::optional<int> Process::WaitStatus() const {
    std::lock_guard lock(State->mutex);
    if (!State->exited) return std::nullopt;
    return State->status;
}

bool Process::Wait(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(State->mutex);
    return State->ended.wait_for(lock, timeout, [&] { return State->exited; });
}

int Process::WaitForever() const {
    std::unique_lock lock(State->mutex);
    State->ended.wait(lock, [&] { return State->exited; });
    return State->status;
}

void Process::OnEnded(std::function<void(int)> ended) const {
    int status = 0;
    {
        std::lock_guard lock(State->mutex);
        if (!State->exited) {
            State->onEnded.push_back(std::move(ended));
            return;
        }
        status = State->status;
    }
    ended(status);
}

util::Result<void> Process::Kill() const {
    std::lock_guard lock(State->mutex);
    if (State->exited) return util::Fail("process already finished");
    if (::kill(Pid, SIGKILL) != 0) return util::Fail(std::strerror(errno));
    return {};
}

// Waits for the child without reaping it first, so that Kill can never signal a reused pid:
// the exited flag is set under the lock before the pid is released by waitpid.
void detail::Reap(pid_t pid, const std::shared_ptr<ProcessState>& state, bool supervised) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == -1 && errno == EINTR) {
    }
    if (supervised) Unlist(pid);
    std::vector<std::function<void(int)>> callbacks;
    int status = 0;
    {
        std::lock_guard lock(state->mutex);
        while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
        }
        state->status = status;
        state->exited = true;
        state->ended.notify_all();
        callbacks.swap(state->onEnded);
    }
    for (auto& ended : callbacks) ended(status);
}

namespace {

util::Result<pid_t> spawn(const std::string& program, const std::vector<char*>& argv, Output output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output.Out >= 0) posix_spawn_file_actions_adddup2(&actions, output.Out, STDOUT_FILENO);
    if (output.Err >= 0) posix_spawn_file_actions_adddup2(&actions, output.Err, STDERR_FILENO);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#ifdef __APPLE__
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
    posix_spawn_file_actions_addinherit_np(&actions, STDIN_FILENO);
    posix_spawn_file_actions_addinherit_np(&actions, STDOUT_FILENO);
    posix_spawn_file_actions_addinherit_np(&actions, STDERR_FILENO);
#else
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return util::Fail(std::strerror(rc));
    return pid;
}

}  // namespace

util::Result<Process> Start(const std::string& program, const std::vector<std::string>& args, Output output,
                            Supervision supervision) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    auto state = std::make_shared<ProcessState>();
    const bool supervised = supervision == Supervision::EndsWithClient;
    auto pid = supervised ? detail::StartSupervised(program, argv, output, state) : spawn(program, argv, output);
    if (!pid) return util::Wrap("fork/exec " + program + ": ", pid.error());

    Process process{*pid, state};
    if (detail::ReapLater(*pid, state, supervised)) return process;
    try {
        // Detached: the waiter ends when the child does, and most children outlive the client
        // (an opened application); a supervised one is ended by the client's exit. Joining it
        // from a handle would wait as long as the program runs. It shares only the state.
        std::thread(detail::Reap, *pid, state, supervised).detach();
    } catch (const std::system_error& e) {
        // Without a waiter nobody would reap or report the child. Waiting for it here could
        // block the caller as long as the program runs (an opener may become the opened
        // application), so the start fails and the child is ended.
        ::kill(*pid, SIGKILL);
        detail::Reap(*pid, state, supervised);
        return util::Fail("fork/exec " + program + ": starting its waiter: " + e.what());
    }
    return process;
}

std::string DescribeFailure(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        int code = WEXITSTATUS(waitStatus);
        return code == 0 ? std::string() : "exit status " + std::to_string(code);
    }
    if (WIFSIGNALED(waitStatus)) {
        std::string name = ::strsignal(WTERMSIG(waitStatus));
        if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
        return "signal: " + name;
    }
    return "unknown wait status " + std::to_string(waitStatus);
}

}  // namespace xcmd
