// A child process started with an argument vector (never a shell). A waiter thread reaps it
// as soon as it ends, so no zombie is left behind, and the handle stays valid afterwards.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace connections {

class Process {
public:
    pid_t Pid() const { return pid_; }

    // Sends SIGKILL. Fails with "process already finished" once the process has ended.
    util::Result<void> Kill();
    bool Exited() const;
    // The wait status (as from waitpid) once the process has ended.
    std::optional<int> WaitStatus() const;
    // Waits until the process has ended and been reaped; false when the time-out passed first.
    bool Wait(std::chrono::milliseconds timeout) const;

    struct State;  // shared with the waiter thread

private:
    friend util::Result<std::shared_ptr<Process>> StartProcess(const std::string&, const std::vector<std::string>&, int);
    pid_t pid_ = -1;
    std::shared_ptr<State> state_;
};

// Starts `program` with `args` (argv[1..]). Standard input is the null device; standard
// output and standard error both go to `outputFd` when it is not -1 (else they are
// inherited). No other descriptor of this process is inherited. The child keeps the
// environment and working directory.
util::Result<std::shared_ptr<Process>> StartProcess(const std::string& program, const std::vector<std::string>& args,
                                                    int outputFd);

}  // namespace connections
