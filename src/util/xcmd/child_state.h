// Inside xcmd: what the starting and reaping paths (spawn.cpp, supervise.cpp, reaper.cpp)
// share about one child. A child's state is shared by its Process handles, whoever waits for
// it (the reaper, or a thread of its own) and, while it is supervised and not yet reaped, the
// list of supervised children. It goes from running to exited exactly once, under its mutex,
// in the same step that releases the pid (waitpid); the end callbacks run after that, outside
// the mutex, on the thread that reaped it.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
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
    std::vector<std::function<void(int)>> onEnded;  // taken once the child is reaped
};

namespace detail {

// Reaps `pid` as soon as it ends and marks `state` exited (see ProcessState); a supervised
// child leaves the list before its pid is released. Blocks until then.
void Reap(pid_t pid, const std::shared_ptr<ProcessState>& state, bool supervised);

// Hands `pid` to the reaper thread, which waits for every such child at once (one process
// descriptor each) and calls Reap when it ends. False when that cannot be had (a kernel
// without process descriptors, no thread): the caller waits for the child itself.
bool ReapLater(pid_t pid, const std::shared_ptr<ProcessState>& state, bool supervised);

// Forks and execs a supervised child on the spawner thread and lists it with `state`. The
// error is the reason only ("No such file or directory").
util::Result<pid_t> StartSupervised(const std::string& program, const std::vector<char*>& argv, Output output,
                                    const std::shared_ptr<ProcessState>& state);

// Takes a supervised child off the list (before its pid is released).
void Unlist(pid_t pid);

}  // namespace detail
}  // namespace xcmd
