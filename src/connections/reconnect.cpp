#include "connections/reconnect.h"

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <vector>

namespace connections {
namespace {

// Few tasks wait at once (one per dropped tunnel), so the earliest is found by a scan. The
// thread starts with the first task (a client whose tunnels never drop has none) and shares the
// state with the timer, so that it can finish on its own when a task of its own destroyed the
// timer.
class ThreadTimer : public Timer {
public:
    ThreadTimer() : state_(std::make_shared<State>()) {}
    ~ThreadTimer() override {
        {
            std::lock_guard lock(state_->mutex);
            state_->stopping = true;
        }
        state_->changed.notify_all();
        std::lock_guard starting(starting_);
        if (!thread_.joinable()) return;
        // A task holding the last reference to the timer's owner ends up here on the timer's own
        // thread, which cannot wait for itself; it returns from the task and stops.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }

    Id After(std::chrono::milliseconds delay, std::function<void()> task) override {
        {
            std::lock_guard starting(starting_);
            try {
                if (!thread_.joinable()) thread_ = std::thread([state = state_] { run(*state); });
            } catch (const std::system_error&) {
                // No thread to be had now: the task waits, and the next task tries again (a
                // reconnection's countdown asks every second) instead of ending the client.
            }
        }
        Id id;
        {
            std::lock_guard lock(state_->mutex);
            id = ++state_->last;
            state_->tasks[id] = {std::chrono::steady_clock::now() + delay, std::move(task)};
        }
        state_->changed.notify_all();
        return id;
    }

    void Cancel(Id id) override {
        std::lock_guard lock(state_->mutex);
        state_->tasks.erase(id);
    }

private:
    struct Task {
        std::chrono::steady_clock::time_point due;
        std::function<void()> task;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::map<Id, Task> tasks;
        Id last = 0;
        bool stopping = false;
    };

    static void run(State& state) {
        std::unique_lock lock(state.mutex);
        while (!state.stopping) {
            auto next = std::min_element(state.tasks.begin(), state.tasks.end(),
                                         [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
            if (next == state.tasks.end()) {
                state.changed.wait(lock);
                continue;
            }
            // A copy: the wait reads the time again after waking, when Cancel may have erased the task.
            if (const auto due = next->second.due; std::chrono::steady_clock::now() < due) {
                state.changed.wait_until(lock, due);
                continue;
            }
            std::function<void()> task = std::move(next->second.task);
            state.tasks.erase(next);
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::shared_ptr<State> state_;
    std::mutex starting_;  // guards thread_
    std::thread thread_;
};

constexpr std::chrono::seconds kLongestDelay{60};

}  // namespace

std::unique_ptr<Timer> NewThreadTimer() { return std::make_unique<ThreadTimer>(); }

std::chrono::seconds ReconnectDelay(unsigned attempt) {
    if (attempt >= 6) return kLongestDelay;  // 2^6 s is beyond the longest wait already
    return std::min(std::chrono::seconds(1u << attempt), kLongestDelay);
}

Reconnector::Reconnector(Options options, std::unique_ptr<Timer> timer)
    : options_(std::move(options)), timer_(std::move(timer)) {}

Reconnector::~Reconnector() { CancelAll(); }

void Reconnector::CancelAll() {
    std::lock_guard lock(mutex_);
    for (auto& [key, chain] : chains_) {
        if (chain.pending) timer_->Cancel(chain.timer);
    }
    chains_.clear();
}

void Reconnector::Ended(const std::shared_ptr<Connection>& connection, const TunnelEnd& end) {
    if (end.Stopped || end.Superseded) return;
    const uint64_t run = connection->Starts();
    std::weak_ptr<Reconnector> weak = weak_from_this();
    if (!options_.Post) return;
    options_.Post([weak, connection, end, run] {
        if (auto self = weak.lock()) self->decide(connection, end, run);
    });
}

void Reconnector::Stopped(Connection& connection) {
    std::lock_guard lock(mutex_);
    auto found = chains_.find(&connection);
    if (found == chains_.end()) return;
    if (found->second.pending) timer_->Cancel(found->second.timer);
    chains_.erase(found);
}

void Reconnector::decide(const std::shared_ptr<Connection>& connection, const TunnelEnd& end, uint64_t run) {
    // The user started or stopped the destination since this run ended.
    if (connection->Starts() != run || connection->Stops() >= run) return;
    const xlog::Logger log = options_.Log.With("tunnel.connection.name", connection->Name)
                                 .With("tunnel.connection.url", connection->ZTNAUrl);

    if (end.Connected && options_.Notify && (!options_.NotificationsOn || options_.NotificationsOn())) {
        options_.Notify(connection->Name + " disconnected", end.Cause.Text);
    }
    if (!options_.Enabled || !options_.Enabled()) return;
    {
        std::lock_guard lock(mutex_);
        auto found = chains_.find(connection.get());
        if (end.Connected) {
            Chain& chain = chains_[connection.get()];
            chain = Chain{.connection = connection};
            connection->ClearAvoidedAddresses();
        } else if (found == chains_.end() || found->second.connection.lock() != connection) {
            return;  // a start by the user that never connected: nothing dropped
        }
    }
    if (end.Cause.Kind == FailureKind::PortTaken) {
        if (!connection->FindAvailableAddress) {
            log.Info("not reconnecting: the fixed local port is taken",
                     {xlog::Str("tunnel.connection.cause", end.Cause.Text)});
            std::lock_guard lock(mutex_);
            chains_.erase(connection.get());
            return;
        }
        connection->AvoidAddress(end.Cause.IP, end.Cause.Port);
    }
    schedule(connection, run);
}

void Reconnector::schedule(const std::shared_ptr<Connection>& connection, uint64_t run) {
    std::chrono::seconds delay;
    unsigned attempt;
    {
        std::lock_guard lock(mutex_);
        auto found = chains_.find(connection.get());
        if (found == chains_.end()) return;
        Chain& chain = found->second;
        attempt = chain.attempt++;
        delay = ReconnectDelay(attempt);
        chain.run = run;
        chain.pending = true;
        chain.left = delay;
        connection->SetReconnectingIn(static_cast<int>(delay.count()));
        arm(chain, connection.get(), run);
    }
    options_.Log.With("tunnel.connection.name", connection->Name)
        .Info("reconnecting in " + std::to_string(delay.count()) + " s",
              {xlog::Int("tunnel.connection.try", static_cast<int64_t>(attempt) + 1)});
    connection->Refresh();
}

void Reconnector::arm(Chain& chain, Connection* key, uint64_t run) {
    const auto step = std::max(std::chrono::seconds(1), options_.CountdownStep);
    chain.step = std::min(step, chain.left);
    std::weak_ptr<Reconnector> weak = weak_from_this();
    chain.timer = timer_->After(chain.step, [weak, key, run] {
        if (auto self = weak.lock()) self->tick(key, run);
    });
}

// One step of the wait: the row shows what is left, or the try starts.
void Reconnector::tick(Connection* key, uint64_t run) {
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(mutex_);
        auto found = chains_.find(key);
        if (found == chains_.end() || !found->second.pending || found->second.run != run) return;
        Chain& chain = found->second;
        chain.left -= chain.step;
        if (chain.left.count() > 0) {
            connection = chain.connection.lock();
            if (!connection) {
                chains_.erase(found);
                return;
            }
            connection->SetReconnectingIn(static_cast<int>(chain.left.count()));
            arm(chain, key, run);
        }
    }
    if (!connection) {
        fire(key, run);
        return;
    }
    connection->Refresh();
}

void Reconnector::fire(Connection* key, uint64_t run) {
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(mutex_);
        auto found = chains_.find(key);
        if (found == chains_.end() || !found->second.pending || found->second.run != run) return;
        connection = found->second.connection.lock();
        if (!connection) {
            chains_.erase(found);
            return;
        }
    }
    std::weak_ptr<Reconnector> weak = weak_from_this();
    options_.Post([weak, connection, run] {
        if (auto self = weak.lock()) self->start(connection, run);
    });
}

void Reconnector::start(const std::shared_ptr<Connection>& connection, uint64_t run) {
    unsigned attempt;
    {
        std::lock_guard lock(mutex_);
        auto found = chains_.find(connection.get());
        if (found == chains_.end() || !found->second.pending || found->second.run != run) return;
        if (connection->Starts() != run || connection->Stops() >= run) {
            chains_.erase(found);
            return;
        }
        found->second.pending = false;
        attempt = found->second.attempt;
    }
    const xlog::Logger log = options_.Log.With("tunnel.connection.name", connection->Name);
    log.Info("reconnecting", {xlog::Int("tunnel.connection.try", static_cast<int64_t>(attempt))});
    const std::string binary = options_.Binary ? options_.Binary() : std::string();
    if (auto started = connection->StartCmd(binary, options_.Log); !started) {
        log.Error("error reconnecting: " + started.error().message,
                  {xlog::Str("tunnel.connection.cause", connection->Failure().Text)});
        (void)connection->SetState(StatusFailed);
        // No watchdog runs for a start that failed, so the next try is scheduled here.
        schedule(connection, connection->Starts());
    }
}

}  // namespace connections
