// Reconnecting dropped tunnels: real fake tunnels that drop on demand (SIGUSR1), a manual clock
// in place of the timer, so no test waits for the real delays.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <csignal>
#include <future>
#include <map>
#include <thread>

#include "connections/reconnect.h"
#include "connections/tunnel.h"
#include "support/testutil.h"
#include "tunnel/manual_timer.h"
#include "tunnel/thread_room.h"
#include "tunnel/tunnel_fixture.h"

using namespace connections;
using namespace tunneltest;
using namespace std::chrono_literals;

namespace {

// A reconnector registered as the process's tunnel observer while the rig lives. Tasks for the
// user-interface thread run at once on the calling thread.
struct Rig {
    testutil::LogCapture log;
    ManualClock clock;
    std::atomic<bool> enabled{true};
    std::atomic<bool> notificationsOn{true};
    std::atomic<int> decided{0};
    std::mutex mutex;
    std::string binary = kFake;
    std::vector<std::pair<std::string, std::string>> notes;
    std::shared_ptr<Reconnector> reconnector;

    // By default the countdown steps are longer than any wait: each try is one task of the clock.
    explicit Rig(std::chrono::seconds countdown = std::chrono::hours(1)) {
        Reconnector::Options options;
        options.CountdownStep = countdown;
        options.Binary = [this] {
            std::lock_guard lock(mutex);
            return binary;
        };
        options.Enabled = [this] { return enabled.load(); };
        options.NotificationsOn = [this] { return notificationsOn.load(); };
        options.Notify = [this](const std::string& title, const std::string& body) {
            std::lock_guard lock(mutex);
            notes.emplace_back(title, body);
        };
        options.Post = [this](std::function<void()> task) {
            task();
            ++decided;
        };
        options.Log = log.logger();
        reconnector = std::make_shared<Reconnector>(options, std::make_unique<ManualTimer>(clock.state));
        SetTunnelObserver(reconnector);
    }
    ~Rig() { SetTunnelObserver({}); }

    void SetBinary(const std::string& path) {
        std::lock_guard lock(mutex);
        binary = path;
    }
    std::vector<std::pair<std::string, std::string>> Notes() {
        std::lock_guard lock(mutex);
        return notes;
    }
};

ConnectionPtr manual(int port) {
    auto c = std::make_shared<Connection>();
    c->Name = "Files";
    c->AppType = "tcp";
    c->ZTNAUrl = "files-tcp.orvane.test";
    c->ManualIP = "127.0.0.1";
    c->ManualPort = std::to_string(port);
    return c;
}

bool waitStatus(const Connection& c, Status status) {
    return testutil::WaitFor([&] { return c.GetStatus() == status; });
}

// The watchdog holds the destination until it has told the observer; afterwards only the test does.
bool watchdogDone(const ConnectionPtr& c) {
    return testutil::WaitFor([&] { return c.use_count() == 1; }, std::chrono::seconds(30));
}

void connect(Rig& rig, const ConnectionPtr& c) {
    ASSERT_TRUE(c->StartCmd(rig.binary, rig.log.logger()));
    ASSERT_TRUE(waitStatus(*c, StatusConnected));
}

void drop(const ConnectionPtr& c) { ASSERT_EQ(::kill(c->Cmd->Pid(), SIGUSR1), 0); }

void stop(const ConnectionPtr& c) {
    (void)c->StopCmd();
    EXPECT_TRUE(watchdogDone(c));
}

const std::string kDropped =
    "The tunnel program ended unexpectedly (exit status 1).\nERR lost the connection to the edge";

TEST(Reconnect, WaitsLongerAfterEachFailedTryUpToAMinuteUntilATryConnects) {
    Rig rig;
    auto c = manual(FreePort());
    connect(rig, c);
    rig.SetBinary("/nonexistent/cloudflared");  // every try fails until the program is back
    drop(c);

    std::vector<long> waits;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(testutil::WaitFor([&] { return rig.clock.Pending() == 1; }));
        EXPECT_GT(c->ReconnectingIn(), 0);
        const int shown = c->ReconnectingIn();
        waits.push_back(rig.clock.RunNext().count());
        EXPECT_EQ(shown, waits.back());
    }
    EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60}));
    EXPECT_EQ(c->Failure().Kind, FailureKind::ProgramMissing);

    rig.SetBinary(kFake);
    ASSERT_EQ(rig.clock.Pending(), 1u);
    EXPECT_EQ(rig.clock.RunNext(), 60s);
    ASSERT_TRUE(waitStatus(*c, StatusConnected));
    EXPECT_EQ(rig.clock.Pending(), 0u);
    EXPECT_EQ(c->ReconnectingIn(), 0);
    EXPECT_FALSE(c->Failure().Failed());
    EXPECT_EQ(rig.log.WithMessage("reconnecting").size(), 9u);
    EXPECT_EQ(rig.Notes(), (std::vector<std::pair<std::string, std::string>>{{"Files disconnected", kDropped}}));

    // Connected again, a new drop starts over at one second.
    drop(c);
    ASSERT_TRUE(testutil::WaitFor([&] { return rig.clock.Pending() == 1; }));
    EXPECT_EQ(c->ReconnectingIn(), 1);
    stop(c);
}

// The row's wait counts down a second at a time, refreshed at each step, and the try comes at
// the end of the whole wait.
TEST(Reconnect, TheShownWaitCountsDownEachSecond) {
    Rig rig(1s);
    auto c = manual(FreePort());
    std::atomic<int> refreshes{0};
    c->SetRefresh([&] { ++refreshes; });
    connect(rig, c);
    rig.SetBinary("/nonexistent/cloudflared");
    drop(c);

    std::vector<int> shown;
    std::vector<size_t> tries;
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(testutil::WaitFor([&] { return rig.clock.Pending() == 1; }));
        shown.push_back(c->ReconnectingIn());
        const int before = refreshes.load();
        EXPECT_EQ(rig.clock.RunNext(), 1s);
        EXPECT_GT(refreshes.load(), before);
        tries.push_back(rig.log.WithMessage("reconnecting").size());
    }
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 1, 4, 3, 2, 1}));
    EXPECT_EQ(tries, (std::vector<size_t>{1, 1, 2, 2, 2, 2, 3}));
    ASSERT_TRUE(testutil::WaitFor([&] { return rig.clock.Pending() == 1; }));
    EXPECT_EQ(c->ReconnectingIn(), 8);
    stop(c);
    EXPECT_EQ(rig.clock.Pending(), 0u);
}

struct CancelCase {
    std::string name;
    bool dropFirst;  // cancel a pending try rather than a running tunnel
    std::function<void(ConnectionList&, const ConnectionPtr&)> cancel;
};
// Printed by its name in test listings, not as a dump of its bytes.
void PrintTo(const CancelCase& c, std::ostream* out) { *out << c.name; }

class ReconnectCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(ReconnectCancel, NoTryFollows) {
    const CancelCase& test = GetParam();
    Rig rig;
    auto c = manual(FreePort());
    ConnectionList list;
    list.Connections["files"] = c;
    connect(rig, c);
    if (test.dropFirst) {
        drop(c);
        ASSERT_TRUE(testutil::WaitFor([&] { return rig.decided == 1 && rig.clock.Pending() == 1; }));
    }
    const uint64_t starts = c->Starts();
    test.cancel(list, c);
    list.Connections.clear();
    ASSERT_TRUE(watchdogDone(c));

    EXPECT_EQ(rig.clock.Pending(), 0u);
    EXPECT_EQ(c->ReconnectingIn(), 0);
    rig.clock.RunNext();
    EXPECT_EQ(c->Starts(), starts);
    EXPECT_EQ(rig.Notes().size(), test.dropFirst ? 1u : 0u);
}

const auto kStop = [](ConnectionList&, const ConnectionPtr& c) { (void)c->StopCmd(); };
const auto kDelete = [](ConnectionList& list, const ConnectionPtr&) {
    list.RemoveExisting("files", testutil::LogCapture().logger());
};
// What the client's exit does before it kills the tunnels.
const auto kExit = [](ConnectionList&, const ConnectionPtr& c) {
    c->CancelReconnect();
    if (c->Cmd) (void)c->Cmd->Kill();
};

INSTANTIATE_TEST_SUITE_P(ByTheUser, ReconnectCancel,
                         ::testing::Values(CancelCase{"StopWhileWaiting", true, kStop},
                                           CancelCase{"DeleteWhileWaiting", true, kDelete},
                                           CancelCase{"ExitWhileWaiting", true, kExit},
                                           CancelCase{"StopWhileConnected", false, kStop},
                                           CancelCase{"DeleteWhileConnected", false, kDelete},
                                           CancelCase{"ExitWhileConnected", false, kExit}),
                         [](const auto& test) { return test.param.name; });

struct SettingCase {
    std::string name;
    bool enabled;
    bool notificationsOn;
    size_t notes;
    size_t pending;
};
// Printed by its name in test listings, not as a dump of its bytes.
void PrintTo(const SettingCase& c, std::ostream* out) { *out << c.name; }

class ReconnectSettings : public ::testing::TestWithParam<SettingCase> {};

TEST_P(ReconnectSettings, DropNotifiesAndRetriesAsSet) {
    const SettingCase& test = GetParam();
    Rig rig;
    rig.enabled = test.enabled;
    rig.notificationsOn = test.notificationsOn;
    auto c = manual(FreePort());
    connect(rig, c);
    drop(c);
    ASSERT_TRUE(testutil::WaitFor([&] { return rig.decided == 1; }));
    EXPECT_EQ(rig.Notes().size(), test.notes);
    EXPECT_EQ(rig.clock.Pending(), test.pending);
    EXPECT_EQ(c->Failure().Text, kDropped);
    EXPECT_EQ(rig.log.WithMessage("tunnel failed").size(), 1u);
    EXPECT_TRUE(
        rig.log.Contains(R"("tunnel.connection.cause":"The tunnel program ended unexpectedly (exit status 1).)"));
    stop(c);
}

INSTANTIATE_TEST_SUITE_P(Settings, ReconnectSettings,
                         ::testing::Values(SettingCase{"BothOn", true, true, 1, 1},
                                           SettingCase{"NotificationsOff", true, false, 0, 1},
                                           SettingCase{"ReconnectOff", false, true, 1, 0}),
                         [](const auto& test) { return test.param.name; });

TEST(Reconnect, AFixedPortTakenMeanwhileIsNotTriedAgain) {
    Rig rig;
    const int port = FreePort();
    auto c = manual(port);
    connect(rig, c);
    drop(c);
    ASSERT_TRUE(testutil::WaitFor([&] { return rig.clock.Pending() == 1; }));
    auto taken = Listener::Bind("127.0.0.1", port);
    ASSERT_TRUE(taken);

    rig.clock.RunNext();
    ASSERT_TRUE(watchdogDone(c));
    EXPECT_EQ(rig.clock.Pending(), 0u);
    EXPECT_EQ(c->Failure().Text, "Local port " + std::to_string(port) + " is already used by another program.");
    EXPECT_EQ(rig.log.WithMessage("not reconnecting: the fixed local port is taken").size(), 1u);
}

TEST(Reconnect, ASearchedPortTakenMeanwhileMovesToTheNextFreePort) {
    PortRangeLock ports;
    Rig rig;
    auto c = manual(0);
    c->FindAvailableAddress = true;
    connect(rig, c);
    const std::string first = c->Port;
    drop(c);
    ASSERT_TRUE(testutil::WaitFor([&] { return rig.clock.Pending() == 1; }));

    // Another program takes the port meanwhile: the search's bind test sees it (as the tunnel's
    // own bind would), so the reconnection goes to the next free port at once. SO_REUSEADDR: the
    // dropped tunnel's connections may still wait out their time on it.
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(first)));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);

    EXPECT_EQ(rig.clock.RunNext(), 1s);
    ASSERT_TRUE(waitStatus(*c, StatusConnected));
    EXPECT_NE(c->Port, first);
    EXPECT_EQ(c->Failure().Kind, FailureKind::None);
    EXPECT_EQ(rig.clock.Pending(), 0u);
    stop(c);
    ::close(holder);
}

TEST(ReconnectDelay, DoublesFromOneSecondAndStaysAtAMinute) {
    std::vector<long> delays;
    for (unsigned attempt : {0u, 1u, 5u, 6u, 7u, 40u, 4000000000u}) delays.push_back(ReconnectDelay(attempt).count());
    EXPECT_EQ(delays, (std::vector<long>{1, 2, 32, 60, 60, 60, 60}));
}

TEST(ThreadTimer, RunsTasksInDueOrderSkipsCancelledOnesAndJoinsWithTasksLeft) {
    std::mutex mutex;
    std::vector<int> ran;
    {
        auto timer = NewThreadTimer();
        auto record = [&](int n) {
            return [&, n] {
                std::lock_guard lock(mutex);
                ran.push_back(n);
            };
        };
        timer->After(30ms, record(3));
        auto cancelled = timer->After(10ms, record(99));
        timer->After(20ms, record(2));
        timer->After(0ms, record(1));
        timer->After(std::chrono::hours(1), record(100));  // still waiting when the timer goes
        timer->Cancel(cancelled);
        ASSERT_TRUE(testutil::WaitFor([&] {
            std::lock_guard lock(mutex);
            return ran.size() == 3;
        }));
    }
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

}  // namespace

namespace {

// A client whose tunnels never drop gives the timer no task: it holds no thread until one comes.
TEST(ThreadTimer, HoldsAThreadOnlyFromItsFirstTask) {
    std::thread([] {}).join();  // a sanitizer starts a thread of its own with the first one
    const size_t before = testutil::SettledThreadCount();
    auto timer = NewThreadTimer();
    EXPECT_EQ(testutil::ThreadCount(), before);
    std::atomic<bool> ran{false};
    timer->After(0ms, [&] { ran = true; });
    EXPECT_TRUE(testutil::WaitFor([&] { return ran.load(); }));
    EXPECT_EQ(testutil::ThreadCount(), before + 1);
    timer.reset();  // joins its thread
    EXPECT_TRUE(testutil::WaitFor([&] { return testutil::ThreadCount() == before; }));
}

// Without a thread to be had a task waits for a later one instead of ending the client.
TEST(ThreadTimer, WithoutAThreadATaskWaitsAndNothingThrows) {
    if (!ZTNA_ADDRESS_SPACE_LIMITS_WORK) GTEST_SKIP() << "the sanitizers reserve address space beyond any limit";
    const int code = threadroom::WithRoomForThreads(0, [] {
        auto timer = NewThreadTimer();
        bool ran = false;
        timer->After(0ms, [&] { ran = true; });
        timer->After(0ms, [&] { ran = true; });
        return ran ? 1 : 0;
    });
    EXPECT_EQ(code, 0) << "1: ran with no thread, 3: threw, >128: signal";
}

// The owner of the timer may go while one of the timer's tasks runs (the task held the last
// reference): the timer is then destroyed on its own thread, which cannot join itself.
TEST(ThreadTimer, ATaskMayDestroyItsOwnTimer) {
    auto holder = std::make_shared<std::unique_ptr<Timer>>(NewThreadTimer());
    std::atomic<bool> done{false};
    std::promise<void> scheduled;  // the task goes on once After has returned
    std::shared_future<void> go = scheduled.get_future().share();
    (*holder)->After(0ms, [holder, go, &done] {
        go.wait();
        holder->reset();
        done = true;
    });
    std::weak_ptr<std::unique_ptr<Timer>> watched = holder;
    holder.reset();
    scheduled.set_value();
    EXPECT_TRUE(testutil::WaitFor([&] { return done.load() && watched.expired(); }));
}

}  // namespace
