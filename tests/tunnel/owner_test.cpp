// Who ends a tunnel: its last process handle, and the end of its output ends its following.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <memory>
#include <string>

#include "connections/tunnel.h"
#include "support/testutil.h"
#include "tunnel/tunnel_fixture.h"

using namespace connections;
using namespace tunneltest;

namespace {

bool gone(pid_t pid) {
    return testutil::WaitFor([&] { return ::kill(pid, 0) == -1 && errno == ESRCH; });
}

TEST(TunnelOwner, DroppingTheLastHandleEndsTheTunnelAndItsFollowing) {
    testutil::LogCapture log;
    auto out = std::make_shared<FollowedOutput>();
    auto tunnel = runCloudflare(log.logger(), kFake, "owner-tcp.orvane.test", "127.0.0.1", std::to_string(FreePort()),
                                "tcp", false, std::make_unique<RecordingFollower>(out));
    ASSERT_TRUE(tunnel);
    const pid_t pid = (*tunnel)->Pid();
    tunnel->reset();
    ASSERT_TRUE(gone(pid));
    ASSERT_TRUE(out->WaitEnd());
    // The handle went before the output ended: nobody holds the status any more.
    EXPECT_EQ(out->status, std::nullopt);
    EXPECT_EQ(out->ends, 1);
}

// The watch holds the last reference when the tunnel ends: the destination, and with it the
// process handle, goes on the output thread.
TEST(TunnelOwner, WatchdogMayDropTheLastReference) {
    testutil::LogCapture log;
    auto c = std::make_shared<Connection>();
    c->AppType = "tcp";
    c->ZTNAUrl = "owner-tcp.orvane.test";
    c->ManualIP = "127.0.0.1";
    c->ManualPort = std::to_string(FreePort());
    ASSERT_TRUE(c->StartCmd(kFake, log.logger()));
    const pid_t pid = c->Cmd->Pid();
    std::weak_ptr<Connection> watched = c;
    c.reset();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);  // not reaped before it ends, so still this child
    EXPECT_TRUE(testutil::WaitFor([&] { return watched.expired(); }));
    EXPECT_TRUE(gone(pid));
}

TEST(TunnelOwner, UnsharedDestinationIsRefusedAndStartsNothing) {
    testutil::LogCapture log;
    Connection c;
    c.AppType = "tcp";
    c.ZTNAUrl = "owner-tcp.orvane.test";
    c.ManualIP = "127.0.0.1";
    c.ManualPort = std::to_string(FreePort());
    auto started = c.StartCmd(kFake, log.logger());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "error starting cloudflared: the destination is not shared");
    EXPECT_EQ(c.Cmd, nullptr);
    EXPECT_EQ(c.GetStatus(), StatusStopped);
}

}  // namespace
