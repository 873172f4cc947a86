// A tunnel's child process: a shared handle over the started program (see xcmd::Start: an
// argument vector, never a shell; null standard input; no other descriptor inherited; reaped
// as soon as it ends, so no zombie is left behind). A tunnel never outlives the client (see
// StartProcess), nor its last handle: the last handle to go kills a tunnel still running, as
// nobody could stop it any more. Its output then ends, which ends whatever follows it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/xcmd/spawn.h"

namespace connections {

class Process {
public:
    explicit Process(xcmd::Process child) : child_(std::move(child)) {}
    ~Process() { (void)child_.Kill(); }  // fails only for a tunnel that has ended already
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

    // Calls `ended` with the wait status once the process has been reaped (see
    // xcmd::Process::OnEnded: at once when it has been, else on the reaping thread).
    void OnEnded(std::function<void(int)> ended) const { child_.OnEnded(std::move(ended)); }

private:
    xcmd::Process child_;
};

// Starts `program` with `args` (argv[1..]). Standard output and standard error both go to
// `outputFd` when it is not -1 (else they are inherited). The child keeps the environment and
// working directory, and is killed when the client ends (xcmd::Supervision::EndsWithClient).
util::Result<std::shared_ptr<Process>> StartProcess(const std::string& program, const std::vector<std::string>& args,
                                                    int outputFd);

}  // namespace connections
