// Stopping a heartbeat ends its thread: Stop returns only once the thread is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "config/heartbeat.h"
#include "support/testutil.h"

namespace {

using namespace std::chrono_literals;

std::atomic<int> endedLoggingThreads{0};
std::atomic<int> loggedLines{0};

// Lives once per thread that logs; its destructor runs when that thread ends.
struct LoggingThreadMark {
    ~LoggingThreadMark() { ++endedLoggingThreads; }
};

TEST(HeartbeatStop, StopJoinsTheThread) {
    // Logs on the heartbeat's thread: the address is refused before any request.
    auto output = std::make_shared<const xlog::LineWriter>([](std::string_view) {
        thread_local LoggingThreadMark mark;
        ++loggedLines;
    });
    const xlog::Logger logger(output, xlog::Level::Info);
    const int before = endedLoggingThreads.load();
    auto control = config::startHeartbeat(logger, config::Pulse{}, "http://127.0.0.1/\nraw", {},
                                          {.period = 10ms, .requestTimeout = 1s});
    ASSERT_TRUE(testutil::WaitFor([] { return loggedLines.load() >= 2; }));
    control->Stop();
    EXPECT_EQ(endedLoggingThreads.load(), before + 1);
    control->Stop();  // a second stop finds nothing left to end
    EXPECT_EQ(endedLoggingThreads.load(), before + 1);
}

}  // namespace
