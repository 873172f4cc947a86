// Desktop notifications never hold up the caller, also when the desktop bus does not answer.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "support/testutil.h"
#include "toolkit/loop.h"
#include "toolkit/log.h"

namespace toolkit {
namespace {

TEST(NotificationTest, ASilentBusNeitherBlocksTheCallerNorFailsLoudly) {
    testutil::TempDir dir;
    const std::string path = (dir / "bus").string();
    // A "bus" that accepts connections and never says a word.
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);

    std::mutex mutex;
    std::vector<std::string> debug;
    SetLogSink([&](LogLevel level, const std::string& message) {
        std::lock_guard lock(mutex);
        if (level == LogLevel::Debug) debug.push_back(message);
    });

    detail::SendDesktopNotification("com.orvane.ztna", {"Saved", "config.yaml"});
    // The caller is back while the worker sits in the bus handshake.
    const int connection = accept(listener, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    EXPECT_FALSE(detail::WaitNotificationsIdle(0));
    // More notifications queue behind it without blocking either.
    detail::SendDesktopNotification("com.orvane.ztna", {"Opened Download Page", "Please download"});

    // The bus goes away: both notifications fail, quietly.
    close(connection);
    close(listener);
    unlink(path.c_str());
    EXPECT_TRUE(detail::WaitNotificationsIdle(30000));
    SetLogSink(nullptr);
    std::lock_guard lock(mutex);
    ASSERT_EQ(debug.size(), 2u);
    for (const auto& line : debug) EXPECT_EQ(line.rfind("desktop notification not shown: ", 0), 0u) << line;
}

}  // namespace
}  // namespace toolkit
