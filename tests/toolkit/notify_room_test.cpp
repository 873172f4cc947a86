// A notification while no thread can be started: dropped with a debug line, nothing thrown,
// and the caller goes on. Its own test program: the worker must not have started yet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/loop.h"
#include "toolkit/log.h"
#include "tunnel/thread_room.h"

namespace toolkit {
namespace {

TEST(NotificationTest, NoRoomForTheWorkerDropsTheNotificationQuietly) {
    if (!ZTNA_ADDRESS_SPACE_LIMITS_WORK) GTEST_SKIP() << "address-space limits do not work under sanitizers";
    const int code = threadroom::WithRoomForThreads(0, [] {
        std::vector<std::string> debug;
        SetLogSink([&](LogLevel level, const std::string& message) {
            if (level == LogLevel::Debug) debug.push_back(message);
        });
        detail::SendDesktopNotification("com.orvane.ztna", {"Saved", "config.yaml"});
        SetLogSink(nullptr);
        if (debug.size() != 1 || debug[0].rfind("desktop notification not shown: ", 0) != 0) return 1;
        return detail::WaitNotificationsIdle(0) ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace toolkit
