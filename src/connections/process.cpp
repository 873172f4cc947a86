#include "connections/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace connections {

struct Process::State {
    mutable std::mutex mutex;
    mutable std::condition_variable ended;
    bool exited = false;
    int status = 0;
};

namespace {

// Waits for the child without reaping it first, so that Kill can never signal a reused pid:
// the exited flag is set under the lock before the pid is released by waitpid.
void reap(pid_t pid, std::shared_ptr<Process::State> state) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == -1 && errno == EINTR) {
    }
    std::lock_guard lock(state->mutex);
    int status = 0;
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    state->status = status;
    state->exited = true;
    state->ended.notify_all();
}

}  // namespace

util::Result<void> Process::Kill() {
    std::lock_guard lock(state_->mutex);
    if (state_->exited) return util::Fail("process already finished");
    if (::kill(pid_, SIGKILL) != 0) return util::Fail(std::strerror(errno));
    return {};
}

bool Process::Exited() const {
    std::lock_guard lock(state_->mutex);
    return state_->exited;
}

std::optional<int> Process::WaitStatus() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->exited) return std::nullopt;
    return state_->status;
}

bool Process::Wait(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->ended.wait_for(lock, timeout, [&] { return state_->exited; });
}

util::Result<std::shared_ptr<Process>> StartProcess(const std::string& program, const std::vector<std::string>& args,
                                                    int outputFd) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
    }
    // Nothing else leaks into the child, whether or not it was opened close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling whatever this process ignores.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return util::Fail("fork/exec " + program + ": " + std::strerror(rc));

    auto process = std::make_shared<Process>();
    process->pid_ = pid;
    process->state_ = std::make_shared<Process::State>();
    try {
        std::thread(reap, pid, process->state_).detach();
    } catch (const std::system_error& e) {
        // Without a waiter nobody would reap or report the child: end it here instead.
        ::kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
        }
        return util::Fail("fork/exec " + program + ": starting its waiter: " + e.what());
    }
    return process;
}

}  // namespace connections
