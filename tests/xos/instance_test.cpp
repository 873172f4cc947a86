// One client per user: the lock and the raise requests, with real processes and sockets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "support/testutil.h"
#include "tunnel/thread_room.h"
#include "util/xos/instance.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child that takes the lock, says so on a pipe, then waits or runs another program.
pid_t lockInChild(const std::string& dir, bool execAfter) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        auto lock = xos::LockInstance(dir);
        if (!lock || !*lock) _exit(3);
        (void)!write(ready[1], "x", 1);
        if (execAfter) {
            fcntl(ready[1], F_SETFD, FD_CLOEXEC);  // the parent sees the end of the pipe at exec
            // A program the client starts (a tunnel) outlives the lock's holder.
            execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        pause();
        _exit(0);
    }
    close(ready[1]);
    char c = 0;
    bool locked = read(ready[0], &c, 1) == 1;
    if (locked && execAfter) locked = read(ready[0], &c, 1) == 0;
    close(ready[0]);
    return locked ? pid : -1;
}

TEST(InstanceLock, OneHolderAtATimeAndFreeAgainWhenItIsGone) {
    testutil::TempDir tmp;
    const std::string dir = (tmp / "app").string();  // made on the way
    auto first = xos::LockInstance(dir);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    ASSERT_NE(first->get(), nullptr);
    auto second = xos::LockInstance(dir);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->get(), nullptr);
    first->reset();
    auto third = xos::LockInstance(dir);
    ASSERT_TRUE(third.has_value());
    EXPECT_NE(third->get(), nullptr);
}

TEST(InstanceLock, AHolderKilledWithSigkillOrAProgramItStartedNeverBlocksTheNextStart) {
    for (bool execAfter : {false, true}) {
        testutil::TempDir tmp;
        const std::string dir = tmp.path().string();
        pid_t holder = lockInChild(dir, execAfter);
        ASSERT_GT(holder, 0);
        if (execAfter) {
            // The program replaced the holder's image; the holder as the client is gone.
            std::unique_ptr<xos::InstanceLock> whileRunning;
            EXPECT_TRUE(testutil::WaitFor([&] {
                auto lock = xos::LockInstance(dir);
                if (lock) whileRunning = std::move(*lock);
                return whileRunning != nullptr;
            })) << "the started program kept the lock";
        } else {
            auto whileHeld = xos::LockInstance(dir);
            ASSERT_TRUE(whileHeld.has_value());
            EXPECT_EQ(whileHeld->get(), nullptr);
        }
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        EXPECT_TRUE(fs::exists(tmp / "ztna.lock"));
        auto next = xos::LockInstance(dir);
        ASSERT_TRUE(next.has_value());
        EXPECT_NE(next->get(), nullptr) << execAfter;
    }
}

TEST(InstanceLock, RaiseRequestsReachTheHolderAndItsLeftoverSocketIsReplaced) {
    testutil::TempDir tmp;
    const std::string dir = tmp.path().string();
    // A socket file left by a holder that was killed: nobody listens on it.
    {
        auto earlier = xos::LockInstance(dir);
        ASSERT_TRUE(earlier && *earlier);
        ASSERT_TRUE((*earlier)->Serve([] {}).has_value());
        ASSERT_TRUE(fs::exists(tmp / "ztna.sock"));
    }
    EXPECT_FALSE(fs::exists(tmp / "ztna.sock"));
    testutil::WriteFile(tmp / "ztna.sock", "left behind");
    EXPECT_FALSE(xos::AskToRaise(dir, 0ms).has_value());

    auto lock = xos::LockInstance(dir);
    ASSERT_TRUE(lock && *lock);
    std::atomic<int> raised{0};
    auto served = (*lock)->Serve([&] { ++raised; });
    ASSERT_TRUE(served.has_value()) << served.error().message;
    EXPECT_EQ(fs::status(tmp / "ztna.sock").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    for (int i = 1; i <= 2; ++i) {
        auto asked = xos::AskToRaise(dir, 5s);
        ASSERT_TRUE(asked.has_value()) << asked.error().message;
        EXPECT_EQ(raised.load(), i);
    }
    lock->reset();  // joins the serving thread
    EXPECT_FALSE(xos::AskToRaise(dir, 0ms).has_value());
}

}  // namespace

namespace {

// Without a thread to serve raise requests the lock is still held and Serve says why; no
// socket is left for a later start to wait on.
TEST(InstanceLock, NoThreadToServeKeepsTheLockAndLeavesNoSocket) {
    if (!ZTNA_ADDRESS_SPACE_LIMITS_WORK) GTEST_SKIP() << "address-space limits do not work under sanitizers";
    testutil::TempDir dir;
    const int code = threadroom::WithRoomForThreads(0, [&] {
        auto lock = xos::LockInstance(dir.str());
        if (!lock || !*lock) return 1;
        auto served = (*lock)->Serve([] {});
        if (served || served.error().message.find("serving raise requests: ") != 0) return 2;
        if (fs::exists(dir / "ztna.sock")) return 3;
        auto second = xos::LockInstance(dir.str());
        return second && !*second ? 0 : 4;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
