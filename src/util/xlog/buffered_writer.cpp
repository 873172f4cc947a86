#include "util/xlog/buffered_writer.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace xlog {

struct BufferedWriter::State {
    Writer sink;
    std::function<void(uint64_t)> onLost;
    bool flushAtExit = true;
    std::chrono::milliseconds gatherTime{0};

    mutable std::mutex mutex;
    std::condition_variable wake;             // the reader waits here for lines
    mutable std::condition_variable drained;  // Flush waits here
    std::vector<std::string> slots;
    uint64_t head = 0;  // sequence of the oldest unread line
    uint64_t tail = 0;  // sequence of the next line to write
    uint64_t lost = 0;
    bool readerWaiting = false;
    bool gathering = false;  // the reader lets lines gather before it drains them
    bool inFlight = false;   // the reader is inside the sink
    bool closed = false;
    bool finished = false;  // the drain thread has handed over its last line
    int flushWaiters = 0;
};

namespace {

// Open writers, so that process exit can flush them. Never destroyed: sink threads and
// exit handlers may still use it while static objects are torn down.
struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<BufferedWriter::State>> states;
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

void registerState(const std::shared_ptr<BufferedWriter::State>& state) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.states, [](const auto& weak) { return weak.expired(); });
    r.states.push_back(state);
}

// Past this many unread lines a gathering reader is woken at once, so that a burst does not
// push lines out of the ring while it waits.
size_t gatherLimit(const BufferedWriter::State& s) { return std::max<size_t>(1, s.slots.size() / 2); }

void drain(std::shared_ptr<BufferedWriter::State> state) {
    BufferedWriter::State& s = *state;
    std::string line;
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (s.head == s.tail && !s.closed) {
            do {
                s.readerWaiting = true;
                s.wake.wait(lock);
            } while (s.head == s.tail && !s.closed);
            s.readerWaiting = false;
            // Lines mostly come one at a time from busy tunnels; waking for each one costs more
            // than writing it. Letting them gather for a moment costs each line that much delay.
            if (!s.closed && s.flushWaiters == 0 && s.tail - s.head < gatherLimit(s)) {
                s.gathering = true;
                s.wake.wait_for(lock, s.gatherTime,
                                [&] { return s.closed || s.flushWaiters > 0 || s.tail - s.head >= gatherLimit(s); });
                s.gathering = false;
            }
        }
        if (s.head == s.tail) break;  // closed and nothing left
        // Swapping hands the slot the previous line's buffer, so steady-state writes reuse memory.
        line.swap(s.slots[s.head % s.slots.size()]);
        ++s.head;
        s.inFlight = true;
        lock.unlock();
        (void)s.sink(line);  // sink errors are ignored by design
        lock.lock();
        s.inFlight = false;
        if (s.flushWaiters > 0 && s.head == s.tail) s.drained.notify_all();
    }
    s.finished = true;
    s.drained.notify_all();  // flushes and the closing destructor
}

}  // namespace

BufferedWriter::BufferedWriter(Writer sink, size_t capacity, bool flushAtExit, std::function<void(uint64_t)> onLost,
                               std::chrono::milliseconds gatherTime)
    : state_(std::make_shared<State>()) {
    state_->gatherTime = gatherTime;
    state_->sink = std::move(sink);
    state_->onLost = std::move(onLost);
    state_->flushAtExit = flushAtExit;
    state_->slots.resize(capacity == 0 ? 1 : capacity);
    registerState(state_);
    try {
        drainer_ = std::thread(drain, state_);
    } catch (const std::system_error&) {
        // No thread to be had: the ring still takes lines (and overwrites them); the sink stays quiet.
    }
}

BufferedWriter::~BufferedWriter() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
    }
    state_->wake.notify_one();
    if (!drainer_.joinable()) return;
    // A sink that drops its own writer cannot wait for itself; the thread ends after the rest.
    if (drainer_.get_id() == std::this_thread::get_id()) {
        drainer_.detach();
        return;
    }
    bool finished = false;
    {
        std::unique_lock lock(state_->mutex);
        finished = state_->drained.wait_for(lock, kCloseWait, [&] { return state_->finished; });
    }
    // Past the wait the sink is stuck in a write: the thread, which shares the state, ends
    // when the write returns; nothing else would wait for it.
    if (finished) {
        drainer_.join();
    } else {
        drainer_.detach();
    }
}

void BufferedWriter::Write(std::string_view line) {
    State& s = *state_;
    bool wakeReader = false;
    uint64_t lostNow = 0;
    {
        std::lock_guard lock(s.mutex);
        if (s.closed) return;
        if (s.tail - s.head == s.slots.size()) {
            ++s.head;  // the oldest unread line gives way
            lostNow = ++s.lost;
        }
        s.slots[s.tail % s.slots.size()].assign(line);
        ++s.tail;
        if (s.readerWaiting) {
            s.readerWaiting = false;  // one wake-up per sleep is enough
            wakeReader = true;
        } else if (s.gathering && s.tail - s.head == gatherLimit(s)) {
            wakeReader = true;
        }
    }
    if (wakeReader) s.wake.notify_one();
    if (lostNow && s.onLost) s.onLost(lostNow);
}

bool BufferedWriter::Flush(std::chrono::milliseconds timeout) const {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    ++s.flushWaiters;
    if (s.gathering) s.wake.notify_one();
    bool done = s.drained.wait_for(lock, timeout, [&] { return s.head == s.tail && !s.inFlight; });
    --s.flushWaiters;
    return done;
}

uint64_t BufferedWriter::Lost() const {
    std::lock_guard lock(state_->mutex);
    return state_->lost;
}

bool FlushAll(std::chrono::milliseconds timeout) {
    std::vector<std::shared_ptr<BufferedWriter::State>> states;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        for (auto& weak : r.states) {
            if (auto state = weak.lock(); state && state->flushAtExit) states.push_back(std::move(state));
        }
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool all = true;
    for (auto& state : states) {
        std::unique_lock lock(state->mutex);
        ++state->flushWaiters;
        if (state->gathering) state->wake.notify_one();
        all &=
            state->drained.wait_until(lock, deadline, [&] { return state->head == state->tail && !state->inFlight; });
        --state->flushWaiters;
    }
    return all;
}

}  // namespace xlog
