// The user-interface thread of the fixture programs: work the bus threads hand over, run in
// order by the program's main loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace bus_test {

class UiQueue {
public:
    void Post(std::function<void()> fn) {
        {
            std::lock_guard lock(mu_);
            tasks_.push_back(std::move(fn));
        }
        cv_.notify_all();
    }
    // The next task, waiting for one.
    std::function<void()> Take() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !tasks_.empty(); });
        auto fn = std::move(tasks_.front());
        tasks_.pop_front();
        return fn;
    }
    bool Empty() {
        std::lock_guard lock(mu_);
        return tasks_.empty();
    }
    // Runs what is queued, and what that queues, until nothing is left.
    void Drain() {
        while (!Empty()) Take()();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace bus_test
