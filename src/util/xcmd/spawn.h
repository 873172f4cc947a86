// Starting outside programs (the tunnel program, the system opener, the file manager, client
// applications) with an argument vector, never a shell. A program name without "/" is looked
// up on PATH, as exec does. Every child is reaped as soon as it ends, by one reaper thread
// that waits for all of them (a thread per child where the kernel has no process descriptors).
//
// Supervised children (tunnels) end with the client however it ends: each gets SIGKILL as its
// parent-death signal. The kernel sends it when the thread that forked the child ends, so one
// spawner thread performs every supervised start; it is started by the first one and lives
// until the process ends (nothing else ends it). Until they are reaped, supervised children
// are also in a process-wide list, so an orderly exit can end them first
// (EndSupervisedChildren). Every other child outlives the client.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace xcmd {

struct ProcessState;

// A started child process. Copies share the same child.
struct Process {
    pid_t Pid = -1;
    std::shared_ptr<ProcessState> State;

    bool Exited() const;
    // The wait status (as from waitpid) once the child has ended.
    std::optional<int> WaitStatus() const;
    // Waits until the child has ended; false when the time-out passed first.
    bool Wait(std::chrono::milliseconds timeout) const;
    // Waits as long as it takes and returns the wait status.
    int WaitForever() const;
    // Calls `ended` with the wait status once the child has been reaped: at once, on this
    // thread, when it has been already, else on the thread that reaps it (the reaper, which
    // waits for every child: `ended` must be short and must not wait for anything).
    void OnEnded(std::function<void(int)> ended) const;
    // Sends SIGKILL. Fails with "process already finished" once the child has ended; a child
    // is never released to the system before that is known, so a reused pid is never hit.
    util::Result<void> Kill() const;
};

// Where the child's standard output and standard error go: a descriptor, or -1 to share the
// client's own. Standard input is always the null device.
struct Output {
    int Out = -1;
    int Err = -1;
};

// Whether the child is tied to the client's life.
enum class Supervision {
    None,            // runs on after the client (the opener, the file manager, client applications)
    EndsWithClient,  // killed when the client ends, by any means (tunnels)
};

// Starts `program` with `args` (argv[1..]). No descriptor other than 0, 1 and 2 is inherited;
// signals are at their defaults and unblocked. Fails with "fork/exec <program>: <reason>".
util::Result<Process> Start(const std::string& program, const std::vector<std::string>& args, Output output = {},
                            Supervision supervision = Supervision::None);

// Kills every supervised child still running and waits, at most `timeout`, until each has
// been reaped. Returns the pids it killed. Safe from any thread, also while the process exits.
std::vector<pid_t> EndSupervisedChildren(std::chrono::milliseconds timeout = std::chrono::seconds(5));

// A wait status as text: "exit status 1", "signal: killed"; empty for success.
std::string DescribeFailure(int waitStatus);

}  // namespace xcmd
