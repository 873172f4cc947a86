// The non-blocking buffer between the logging threads and one sink: a ring of event lines
// drained by one background thread. Writing copies the line into the ring under a short lock
// and returns; it never waits for the sink. When the sink falls `capacity` lines behind, the
// oldest unwritten lines are overwritten (counted, then reported to a callback that by default
// does nothing).
//
// Once woken, the thread lets lines gather for up to kGatherTime (less when the ring fills
// to half or a flush waits) and then drains them all: a steady trickle of lines costs it one
// wake-up per gathering instead of one per line.
//
// Lifecycle: the thread starts with the writer and waits on a condition variable for lines.
// The writer owns it: destroying the writer closes the ring, the thread hands the lines still
// in it to the sink and ends, and the destructor joins it. A sink stuck in a write (a hung
// terminal, a collector post that runs into its time-out) may hold the destructor only
// kCloseWait; the thread is then detached, and ends on its own once the sink returns (it shares
// the state, so the writer may be gone by then).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "util/error.h"

namespace xlog {

// A sink: takes the bytes of one event line, returns how many it wrote or the error.
using Writer = std::function<util::Result<size_t>(std::string_view bytes)>;

class BufferedWriter {
public:
    static constexpr size_t kCapacity = 1000;
    // How long the first line of a gathering may wait for the sink.
    static constexpr std::chrono::milliseconds kGatherTime{10};
    // How long the destructor waits for the lines still in the ring to reach the sink.
    static constexpr std::chrono::milliseconds kCloseWait{1000};

    // `flushAtExit`: whether FlushAll (and so process exit) waits for this sink; off for
    // sinks that may hang, such as the remote collector.
    explicit BufferedWriter(Writer sink, size_t capacity = kCapacity, bool flushAtExit = true,
                            std::function<void(uint64_t lost)> onLost = {},
                            std::chrono::milliseconds gatherTime = kGatherTime);
    ~BufferedWriter();
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;

    // Copies the line into the ring and returns at once.
    void Write(std::string_view line);

    // Waits until every line accepted so far has been handed to the sink (or dropped), at
    // most `timeout`. Returns whether that happened in time.
    bool Flush(std::chrono::milliseconds timeout) const;

    // Lines overwritten before the sink got them.
    uint64_t Lost() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread drainer_;  // not joinable when no thread could be started
};

// Flushes every open buffered writer of the process that flushes at exit, within `timeout`
// overall. Registered to run at process exit by the first Create.
bool FlushAll(std::chrono::milliseconds timeout);

}  // namespace xlog
