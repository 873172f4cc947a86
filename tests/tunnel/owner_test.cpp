// Who ends a tunnel's threads: the process handle owns the output reader and the watchdog.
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

// Nobody takes the tunnel's lines, so the reader waits in the stream when the handle goes.
TEST(TunnelOwner, DroppingTheLastHandleEndsTheTunnelAndItsReader) {
    testutil::LogCapture log;
    auto tunnel = runCloudflare(log.logger(), kFake, "owner-tcp.orvane.test", "127.0.0.1", std::to_string(FreePort()),
                                "tcp", false);
    ASSERT_TRUE(tunnel);
    const pid_t pid = tunnel->Cmd->Pid();
    std::shared_ptr<LineStream> stream = tunnel->Stream;
    tunnel->Cmd.reset();
    ASSERT_TRUE(gone(pid));
    while (stream->Receive()) {
    }  // closed by the reader, which has ended
}

// The watchdog holds the last reference when the tunnel ends: the destination, and with it
// the process handle that owns the watchdog, goes on the watchdog's own thread.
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
