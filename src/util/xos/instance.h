// One client per user. The client holds an advisory lock (flock) on "<app dir>/ztna.lock" for
// its whole run and answers raise requests of later starts on the owner-only Unix socket
// "<app dir>/ztna.sock". The kernel drops the lock when the holder's process ends in any way
// (SIGKILL too), so a lock file left behind never blocks a start; the next holder replaces a
// socket file left behind.
//
// Threads: an InstanceLock is made and destroyed on one thread. Serve starts one thread that
// waits for raise requests; destroying the lock ends that thread (joined), removes the socket
// file and then releases the lock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "util/error.h"

namespace xos {

class InstanceLock {
public:
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes raise requests until the lock is destroyed; `onRaise` runs on the serving thread,
    // once per request from a process of the same user. Fails when the socket cannot be made or
    // no thread can serve it (the lock stays held). Called at most once.
    util::Result<void> Serve(std::function<void()> onRaise);

    const std::string& Directory() const { return dir_; }

private:
    friend util::Result<std::unique_ptr<InstanceLock>> LockInstance(const std::string& dir);
    InstanceLock(std::string dir, int lockFd) : dir_(std::move(dir)), lockFd_(lockFd) {}
    void serveLoop(const std::function<void()>& onRaise);

    std::string dir_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::thread server_;
};

// Takes the lock of the instance whose files live in `dir`, the user's application folder: it is
// made (or kept) the user's alone first (MakePrivateDir), as it holds the user's settings and
// destinations. Null when another process holds it; an error
// when the lock file cannot be opened or locked. Never waits.
util::Result<std::unique_ptr<InstanceLock>> LockInstance(const std::string& dir);

// Asks the holder of the lock in `dir` to bring its main window to the front, retrying until
// `patience` has passed while the holder has not begun to serve yet. Only a holder running as
// the same user is asked.
util::Result<void> AskToRaise(const std::string& dir, std::chrono::milliseconds patience);

}  // namespace xos
