// The connection test through the fake tunnel program to loopback services: the sentence and
// kind for each far end, the tunnel started for the test and stopped after it (a running one
// kept), one test at a time, and the log line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <regex>

#include "connections/probe.h"
#include "connections/tunnel.h"
#include "support/testutil.h"
#include "tunnel/probe_servers.h"
#include "tunnel/tunnel_fixture.h"

using namespace connections;
using namespace tunneltest;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace {

// Short enough to keep the silent cases quick; the sentences name whatever budget is used.
const ProbeOptions kQuick{.Budget = std::chrono::milliseconds(2000), .Hold = std::chrono::milliseconds(400)};

// Held by a shared_ptr because StartCmd refuses a destination that nothing shares. The fixed
// loopback address and port are where the tunnel program will listen; the app type decides what
// the connection test expects to hear back.
ConnectionPtr destination(const std::string& app, const std::string& host) {
    auto c = std::make_shared<Connection>();
    c->Name = "probe " + app;
    c->AppType = app;
    c->ZTNAUrl = host;
    c->ManualIP = "127.0.0.1";
    c->ManualPort = std::to_string(FreePort());
    return c;
}

// The table below fills this by position, so a new or moved field shifts the values of each row.
struct ProbeCase {
    std::string name;
    std::string app;
    std::optional<Far> far;    // none: the target address has no listener
    bool lookupFails = false;  // the fake prints the origin failure of a lookup and closes
    ProbeKind kind;
    std::string sentence;  // a regular expression (the time varies)
};
// Printed by its name in test listings, not as a dump of its bytes.
void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.name; }

class Probe : public ::testing::TestWithParam<ProbeCase> {};

// Runs once per row: sets up the far end and the fake's environment, runs one connection test,
// then checks the result, the stopped tunnel and the log line against each other.
TEST_P(Probe, TellsWhatTheFarEndDid) {
    const ProbeCase& p = GetParam();
    // A FarEnd can be neither copied nor moved, so it is built in place. Declared first, it
    // outlives the variables that point the fake at it.
    std::optional<FarEnd> far;
    if (p.far) far.emplace(*p.far);
    // Without a service the target is a port nobody listens on: the fake's origin dial fails.
    const std::string target = far ? far->Address() : "127.0.0.1:" + std::to_string(FreePort());
    // Has to be set before TestConnection starts the fake, since a program gets its environment
    // when it starts.
    EnvVar targetVar("FAKE_TUNNEL_TARGET", target);
    std::optional<EnvVar> lookup;
    // The row that asks for this also has a working service behind the target, so its
    // GatewayFailed cannot come from a missing listener.
    if (p.lookupFails) lookup.emplace("FAKE_TUNNEL_LOOKUP_FAILS", "127.0.0.53:53");

    testutil::LogCapture log(xlog::Level::Info);
    auto c = destination(p.app, "files-" + p.app + ".orvane.test");
    ProbeResult result = TestConnection(c, kFake, log.logger(), kQuick);

    EXPECT_EQ(result.Kind, p.kind) << result.Sentence;
    // MatchesRegex must match the whole sentence. The plain RdpConfirm row therefore fails if any
    // refusal text follows the time, and the Closed rows need their trailing ".*".
    EXPECT_THAT(result.Sentence, MatchesRegex(p.sentence));
    // Closed, NoAnswer, GatewayFailed and the rest must not count as reached. A refused RDP
    // negotiation does, because the service itself replied.
    EXPECT_EQ(result.Reached(), p.kind == ProbeKind::Answered || p.kind == ProbeKind::Accepted);
    // The tunnel was started for the test only.
    EXPECT_TRUE(testutil::WaitFor([&] { return c->Cmd && c->Cmd->Exited(); }));
    EXPECT_EQ(c->GetStatus(), StatusStopped);

    // The message holds the full sentence with its measured time, so exactly one match shows that
    // this run was logged once.
    auto lines = log.WithMessage("connection test: " + result.Sentence);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(log.Lines());
    EXPECT_THAT(lines[0], HasSubstr("\"test.result\":\"" + std::string(ProbeKindName(p.kind)) + "\""));
    EXPECT_THAT(lines[0], HasSubstr("\"test.milliseconds\":" + std::to_string(result.Milliseconds)));
    EXPECT_THAT(lines[0], HasSubstr("\"test.connection.name\":\"probe " + p.app + "\""));
    EXPECT_THAT(lines[0], HasSubstr("\"test.connection.url\":\"files-" + p.app + ".orvane.test\""));
    EXPECT_THAT(lines[0], HasSubstr("\"test.cause\":\"" + result.Cause + "\""));
}

// Matches any elapsed time. Parentheses and dots meant literally are escaped in the rows, as each
// sentence is a pattern.
const std::string kMs = "[0-9]+ ms";

// The same far end gives different kinds by app type. Silent is NoAnswer for ssh and rdp, which
// wait for a reply until the 2000 ms budget ends ("within 2 s"), but Accepted for tcp, where a
// connection that stays open is enough. The SshBanner service sends a greeting line first, so the
// ssh row also shows that the identification line is picked out after it; for sapgui the same
// bytes are just data.
INSTANTIATE_TEST_SUITE_P(
    FakeTunnel, Probe,
    ::testing::Values(
        ProbeCase{"SshIdentificationLine", "ssh", Far::SshBanner, false, ProbeKind::Answered,
                  "SSH server answered in " + kMs + " \\(SSH-2\\.0-LoopbackSSH_1\\.0\\)"},
        ProbeCase{"RdpConfirm", "rdp", Far::RdpConfirm, false, ProbeKind::Answered,
                  "Remote desktop answered in " + kMs},
        ProbeCase{"RdpNegotiationFailureIsNamed", "rdp", Far::RdpRefusal, false, ProbeKind::Answered,
                  "Remote desktop answered in " + kMs +
                      " but refused the security negotiation: it requires network level authentication"},
        ProbeCase{"SshServiceThatClosesAtOnce", "ssh", Far::CloseAtOnce, false, ProbeKind::Closed,
                  "The connection was closed after " + kMs + " without an answer.*"},
        ProbeCase{"TcpServiceThatClosesAtOnce", "tcp", Far::CloseAtOnce, false, ProbeKind::Closed,
                  "The connection was closed after " + kMs + " without an answer.*"},
        ProbeCase{"SilentSshService", "ssh", Far::Silent, false, ProbeKind::NoAnswer, "Nothing answered within 2 s"},
        ProbeCase{"SilentRdpService", "rdp", Far::Silent, false, ProbeKind::NoAnswer, "Nothing answered within 2 s"},
        ProbeCase{"SilentTcpServiceHeldOpen", "tcp", Far::Silent, false, ProbeKind::Accepted,
                  "Accepted by the gateway in " + kMs + "; the service itself was not asked"},
        ProbeCase{"SapGuiGreetingIsData", "sapgui", Far::SshBanner, false, ProbeKind::Accepted,
                  "Accepted by the gateway in " + kMs + "; the service itself was not asked"},
        ProbeCase{"HostNameThatDoesNotResolve", "rdp", Far::RdpConfirm, true, ProbeKind::GatewayFailed,
                  "The gateway could not be reached: the host name did not resolve \\(after " + kMs + "\\)"},
        ProbeCase{"OriginRefused", "saperion", std::nullopt, false, ProbeKind::GatewayFailed,
                  "The gateway could not be reached: connection refused \\(after " + kMs + "\\)"}),
    [](const auto& test) { return test.param.name; });

// The tunnel is connected before the test begins, so no start time is counted, and the same
// process handle must still be in place and running afterwards.
TEST(ProbeTunnel, ARunningTunnelStaysAndTheTestUsesIt) {
    FarEnd far(Far::SshBanner);
    EnvVar target("FAKE_TUNNEL_TARGET", far.Address());
    auto c = destination("ssh", "db-ssh.orvane.test");
    ASSERT_TRUE(c->StartCmd(kFake, xlog::Logger()));
    // StartCmd returning does not mean connected; without this wait the connection test could meet
    // a tunnel that is still starting.
    ASSERT_TRUE(testutil::WaitFor([&] { return c->GetStatus() == StatusConnected; }));
    auto process = c->Cmd;

    ProbeResult result = TestConnection(c, kFake, xlog::Logger(), kQuick);
    EXPECT_EQ(result.Kind, ProbeKind::Answered) << result.Sentence;
    EXPECT_EQ(result.TunnelStartMilliseconds, 0);
    EXPECT_EQ(c->Cmd, process);
    EXPECT_FALSE(process->Exited());
    EXPECT_EQ(c->GetStatus(), StatusConnected);
    ASSERT_TRUE(c->StopCmd());
}

// The silent service keeps the first test busy for its 2000 ms budget, which leaves time for the
// second call to arrive while it runs.
TEST(ProbeTunnel, OneTestAtATimePerDestination) {
    FarEnd far(Far::Silent);
    EnvVar target("FAKE_TUNNEL_TARGET", far.Address());
    auto c = destination("ssh", "db-ssh.orvane.test");
    // Same host name as the first destination, so the check on it shows that the running test is
    // tied to the object, not to the address.
    auto other = destination("ssh", "db-ssh.orvane.test");

    // Should an assertion below return early, the future's destructor waits for this thread before
    // the destination and far end it uses are destroyed.
    auto first = std::async(std::launch::async, [&] { return TestConnection(c, kFake, xlog::Logger(), kQuick); });
    // Makes sure the background test has claimed the destination; otherwise the call below could
    // get in first and not be the one refused.
    ASSERT_TRUE(testutil::WaitFor([&] { return Testing(*c); }));
    ProbeResult second = TestConnection(c, kFake, xlog::Logger(), kQuick);
    EXPECT_EQ(second.Kind, ProbeKind::Busy);
    EXPECT_EQ(second.Sentence, "A test of this destination is already running");
    // Another destination is not held up by it.
    EXPECT_FALSE(Testing(*other));

    // NoAnswer shows that the refused second call did not disturb the first. Since get() waits for
    // the end, the destination must be free right after it.
    EXPECT_EQ(first.get().Kind, ProbeKind::NoAnswer);
    EXPECT_FALSE(Testing(*c));
    // Free again once the first has ended.
    EXPECT_NE(TestConnection(c, kFake, xlog::Logger(), kQuick).Kind, ProbeKind::Busy);
}

// The listener holds the port for the whole test, so the tunnel's own bind on it has to fail. No
// target is set because the fake never gets as far as a connection.
TEST(ProbeTunnel, ATunnelThatCannotBindIsNamed) {
    auto taken = Listener::Bind("127.0.0.1", 0);
    auto c = destination("tcp", "db-tcp.orvane.test");
    c->ManualPort = std::to_string(taken->port);
    ProbeResult result = TestConnection(c, kFake, xlog::Logger(), kQuick);
    EXPECT_EQ(result.Kind, ProbeKind::TunnelFailed);
    // Compared exactly rather than as a pattern, since this sentence carries the port but no time.
    EXPECT_EQ(result.Sentence,
              "The tunnel could not be started: Local port " + c->ManualPort + " is already used by another program.");
}

TEST(ProbeTunnel, AMissingProgramIsNamed) {
    auto c = destination("tcp", "db-tcp.orvane.test");
    ProbeResult result = TestConnection(c, "/nonexistent/tunnel-program", xlog::Logger(), kQuick);
    EXPECT_EQ(result.Kind, ProbeKind::TunnelFailed);
    // Only the opening is checked; the reason that follows is left open.
    EXPECT_THAT(result.Sentence, HasSubstr("The tunnel could not be started: "));
    EXPECT_FALSE(result.Reached());
}

}  // namespace
