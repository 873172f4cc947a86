// A manual clock for the reconnection: a Timer whose tasks run only when the test moves the
// clock to them (ManualClock::RunNext), on the test's thread. The timer and the clock share one
// state under a mutex; the timer may be owned by the code under test.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "connections/reconnect.h"

namespace tunneltest {

// A timer whose clock moves only when the test says so.
class ManualTimer : public connections::Timer {
public:
    struct State {
        std::mutex mutex;
        std::map<Id, std::pair<std::chrono::milliseconds, std::function<void()>>> tasks;
        std::chrono::milliseconds now{0};
        Id last = 0;
    };

    explicit ManualTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}

    Id After(std::chrono::milliseconds delay, std::function<void()> task) override {
        std::lock_guard lock(state_->mutex);
        state_->tasks[++state_->last] = {state_->now + delay, std::move(task)};
        return state_->last;
    }
    void Cancel(Id id) override {
        std::lock_guard lock(state_->mutex);
        state_->tasks.erase(id);
    }

private:
    std::shared_ptr<State> state_;
};

class ManualClock {
public:
    std::shared_ptr<ManualTimer::State> state = std::make_shared<ManualTimer::State>();

    size_t Pending() const {
        std::lock_guard lock(state->mutex);
        return state->tasks.size();
    }
    // Moves the clock to the earliest task, runs it and answers how long that was.
    std::chrono::seconds RunNext() {
        std::unique_lock lock(state->mutex);
        auto next = std::min_element(state->tasks.begin(), state->tasks.end(),
                                     [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
        if (next == state->tasks.end()) return std::chrono::seconds(0);
        auto waited = std::chrono::duration_cast<std::chrono::seconds>(next->second.first - state->now);
        state->now = next->second.first;
        auto task = std::move(next->second.second);
        state->tasks.erase(next);
        lock.unlock();
        task();
        return waited;
    }
};

}  // namespace tunneltest
