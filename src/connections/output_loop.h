// Following the output of every tunnel on one thread. The output thread waits on all the
// tunnels' pipes at once (epoll), turns what each prints into lines and hands them, in order,
// to that tunnel's follower, on the output thread itself: a tunnel costs its process and no
// thread of its own. Each ready pipe gets one read of up to 64 KiB per turn, so a flooding
// tunnel cannot starve the others; turns close together are spaced kGatherTime apart, so a
// steady trickle of lines costs a wake-up per turn instead of one per line. A follower holds up
// every tunnel while it works (their output waits in their pipes meanwhile), so it only
// captures, logs and classifies.
//
// When a pipe ends (the tunnel closed its output, nearly always because it ended), the follower
// is given the process's wait status with End: at once when the process has been reaped, else
// when it is, but no later than kExitStatusWait after the output ended (a tunnel may close its
// output and run on; its status is then unknown). The follower is destroyed on the output
// thread right after End. The thread starts with the first tunnel and lives as long as the
// process.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connections/process.h"
#include "util/error.h"

namespace connections {

// Longest output line passed on; a longer one is cut there, ends with the marker below
// instead, and the rest of it is skipped.
inline constexpr size_t kMaxLineLength = 65536;
inline constexpr std::string_view kLineCutMarker = " [line cut at 65536 bytes]";

// The least time between two turns of the output thread while lines keep coming, unless a
// pipe holds more than a turn reads: a line may wait that long before its follower sees it.
inline constexpr std::chrono::milliseconds kGatherTime{5};

// How long the end of the output may precede the reaping of the process before its exit
// status counts as unknown.
inline constexpr std::chrono::seconds kExitStatusWait{2};

// Splits a pipe's bytes into lines: "\n" ends a line and a "\r" before it is dropped; Finish
// passes on a last line without "\n". A line over kMaxLineLength is cut there and marked, and
// the rest of it, up to its line end, is skipped: the lines after it (a listener line, a bind
// failure) still tell the destination's state.
class LineSplitter {
public:
    // Appends the lines `chunk` completes to `lines`.
    void Feed(std::string_view chunk, std::vector<std::string>& lines);
    void Finish(std::vector<std::string>& lines);

private:
    std::string pending_;
    bool skipping_ = false;  // inside the rest of a cut line
};

// What one tunnel's output is handed to, on the output thread.
class OutputFollower {
public:
    virtual ~OutputFollower() = default;
    virtual void Line(std::string line) = 0;
    // Asked once when the output has ended: whether End should be given the exit status.
    virtual bool WantsExitStatus() const = 0;
    // The output has ended; the wait status, when wanted and known in time.
    virtual void End(std::optional<int> waitStatus) = 0;
};

// Follows the read end `fd` of `process`'s output pipe (taken over: closed when the output
// ends) with `follower`. Fails only when the output thread cannot be had; `fd` is then closed
// and the follower dropped without a call.
util::Result<void> FollowOutput(int fd, std::weak_ptr<Process> process, std::unique_ptr<OutputFollower> follower);

}  // namespace connections
