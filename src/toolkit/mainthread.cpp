/*
 * Keeps one process-wide queue of functions and a redraw flag, filled from any thread and emptied
 * by the event loop. Posting appends under the mutex and calls the wake function;
 * RunPendingMainWork takes the whole batch, and TakeRedrawRequest reads and clears the flag.
 */
#include "toolkit/mainthread.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace toolkit {
namespace {

struct MainQueue {
    std::mutex mutex;
    std::vector<std::function<void()>> pending;
    size_t loud = 0;  // of them, queued by RunOnMain (not quietly)
    std::function<void()> wake;
    std::atomic<bool> redraw{false};
};

// Never destroyed: background threads may still post while the process exits.
MainQueue& queue() {
    static MainQueue* value = new MainQueue();
    return *value;
}

}  // namespace

void RunOnMain(std::function<void()> fn) {
    MainQueue& q = queue();
    std::lock_guard lock(q.mutex);
    q.pending.push_back(std::move(fn));
    ++q.loud;
    q.redraw = true;
    // Runs with the mutex held, and std::mutex is not recursive: a wake function that posted work
    // itself would deadlock.
    if (q.wake) q.wake();
}

void RunOnMainQuietly(std::function<void()> fn) {
    MainQueue& q = queue();
    std::lock_guard lock(q.mutex);
    q.pending.push_back(std::move(fn));
    if (q.wake) q.wake();
}

void RequestRedraw() {
    MainQueue& q = queue();
    if (q.redraw.exchange(true)) return;  // a wake-up is already on its way
    std::lock_guard lock(q.mutex);
    if (q.wake) q.wake();
}

namespace detail {

bool RunPendingMainWork() {
    MainQueue& q = queue();
    std::vector<std::function<void()>> batch;
    size_t loud = 0;
    {
        std::lock_guard lock(q.mutex);
        // Swapping empties the queue in one step, so the functions run unlocked and may post more
        // work, which waits for the next call.
        batch.swap(q.pending);
        std::swap(loud, q.loud);
    }
    for (auto& fn : batch) {
        if (fn) fn();
    }
    return loud > 0;
}

bool TakeRedrawRequest() { return queue().redraw.exchange(false); }

void SetMainWakeup(std::function<void()> wake) {
    MainQueue& q = queue();
    std::lock_guard lock(q.mutex);
    q.wake = std::move(wake);
}

}  // namespace detail
}  // namespace toolkit
