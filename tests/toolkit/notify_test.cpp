// Desktop notifications never hold up the caller, also when the desktop bus does not answer.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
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

// Debug lines of the notification worker, collected while it lives.
struct DebugLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    DebugLines() {
        SetLogSink([this](LogLevel level, const std::string& message) {
            std::lock_guard lock(mutex);
            if (level == LogLevel::Debug) lines.push_back(message);
        });
    }
    ~DebugLines() { SetLogSink(nullptr); }
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// A session without a bus under an X display: the library's fallback would start a bus through
// the "dbus-launch" on the PATH. The one found first here records that it was asked and fails.
class NoSessionBus : public ::testing::Test {
protected:
    testutil::TempDir dir;
    std::filesystem::path launched = dir / "launched";
    std::filesystem::path runtime = dir / "runtime";
    std::optional<testutil::ScopedEnv> path, bus, runtimeDir, display;

    void SetUp() override {
        std::filesystem::create_directories(dir / "bin");
        std::filesystem::create_directories(runtime);
        const auto launcher = dir / "bin" / "dbus-launch";
        std::ofstream(launcher) << "#!/bin/sh\necho \"$@\" >> '" << launched.string() << "'\nexit 1\n";
        std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
        const char* oldPath = std::getenv("PATH");
        path.emplace("PATH", (dir / "bin").string() + ":" + (oldPath ? oldPath : "/usr/bin:/bin"));
        bus.emplace("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        runtimeDir.emplace("XDG_RUNTIME_DIR", runtime.string());
        // Under Xvfb the display is set; without one the fallback would not run at all.
        const char* shown = std::getenv("DISPLAY");
        display.emplace("DISPLAY", shown && *shown ? std::string(shown) : std::string(":0"));
    }
};

TEST_F(NoSessionBus, NotificationsStartNoBusAndOnlyLeaveADebugLine) {
    DebugLines debug;
    detail::SendDesktopNotification("com.orvane.ztna", {"Saved", "config.yaml"});
    ASSERT_TRUE(detail::WaitNotificationsIdle(30000));
    EXPECT_FALSE(std::filesystem::exists(launched)) << testutil::ReadFile(launched);
    EXPECT_EQ(debug.Lines(), std::vector<std::string>{"desktop notification not shown: no session bus"});
}

TEST_F(NoSessionBus, TheBusSocketInTheRuntimeDirectoryIsUsed) {
    // A "bus" at the per-user place that accepts connections and never says a word.
    const std::string socketPath = (runtime / "bus").string();
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);

    DebugLines debug;
    detail::SendDesktopNotification("com.orvane.ztna", {"Saved", "config.yaml"});
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 30000), 1) << "the notification never reached the bus";
    EXPECT_FALSE(std::filesystem::exists(launched));
    // Gone again: the notification fails quietly.
    close(accept(listener, nullptr, nullptr));
    close(listener);
    unlink(socketPath.c_str());
    EXPECT_TRUE(detail::WaitNotificationsIdle(30000));
    for (const auto& line : debug.Lines()) EXPECT_NE(line, "desktop notification not shown: no session bus");
}

}  // namespace
}  // namespace toolkit
