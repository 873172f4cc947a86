// A tunnel's child process: a shared handle over the started program (see xcmd::Start: an
// argument vector, never a shell; null standard input; no other descriptor inherited; reaped
// by a waiter thread as soon as it ends, so no zombie is left behind). A tunnel never outlives
// the client (see StartProcess).
//
// The handle owns the threads that follow the tunnel's output (its reader and watchdog): each
// ends once the output has ended, which killing the tunnel brings about. The last handle to go
// kills a tunnel still running (nobody could stop it any more), stops those threads and joins
// them; a thread that drops the last handle itself (the watchdog, as it returns) is detached,
// as it cannot wait for itself and is already ending.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/error.h"
#include "util/xcmd/spawn.h"

namespace connections {

class Process {
public:
    explicit Process(xcmd::Process child) : child_(std::move(child)) {}
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t Pid() const { return child_.Pid; }

    // Sends SIGKILL. Fails with "process already finished" once the process has ended.
    util::Result<void> Kill() { return child_.Kill(); }
    bool Exited() const { return child_.Exited(); }
    // The wait status (as from waitpid) once the process has ended.
    std::optional<int> WaitStatus() const { return child_.WaitStatus(); }
    // Waits until the process has ended and been reaped; false when the time-out passed first.
    bool Wait(std::chrono::milliseconds timeout) const { return child_.Wait(timeout); }

    // Takes over a thread that follows this process's output. `stop` (may be empty) makes the
    // thread end once the process is gone, for a thread that might otherwise wait on a peer.
    // Called by the thread that starts the tunnel; only the destructor reads what it keeps.
    void Own(std::thread thread, std::function<void()> stop = {});

private:
    struct Follower {
        std::thread thread;
        std::function<void()> stop;
    };
    xcmd::Process child_;
    std::vector<Follower> followers_;
};

// Starts `program` with `args` (argv[1..]). Standard output and standard error both go to
// `outputFd` when it is not -1 (else they are inherited). The child keeps the environment and
// working directory, and is killed when the client ends (xcmd::Supervision::EndsWithClient).
util::Result<std::shared_ptr<Process>> StartProcess(const std::string& program, const std::vector<std::string>& args,
                                                    int outputFd);

}  // namespace connections
