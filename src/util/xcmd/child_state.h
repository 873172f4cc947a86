// Inside xcmd: what the starting paths (spawn.cpp, supervise.cpp) share about one child.
// A child's state is shared by its Process handles, its waiter thread and, while it is
// supervised and not yet reaped, the list of supervised children. It goes from running to
// exited exactly once, under its mutex, in the same step that releases the pid (waitpid).
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/xcmd/spawn.h"

namespace xcmd {

struct ProcessState {
    mutable std::mutex mutex;
    mutable std::condition_variable ended;
    bool exited = false;
    int status = 0;
};

namespace detail {

// Reaps `pid` as soon as it ends and marks `state` exited (see ProcessState); a supervised
// child leaves the list before its pid is released.
void Reap(pid_t pid, const std::shared_ptr<ProcessState>& state, bool supervised);

// Forks and execs a supervised child on the spawner thread and lists it with `state`. The
// error is the reason only ("No such file or directory").
util::Result<pid_t> StartSupervised(const std::string& program, const std::vector<char*>& argv, Output output,
                                    const std::shared_ptr<ProcessState>& state);

// Takes a supervised child off the list (before its pid is released).
void Unlist(pid_t pid);

}  // namespace detail
}  // namespace xcmd
