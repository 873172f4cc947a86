// The tunnel against the real fake tunnel program on real loopback ports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <optional>
#include <thread>

#include "connections/tunnel.h"
#include "support/testutil.h"
#include "tunnel/thread_room.h"
#include "tunnel/tunnel_fixture.h"

using namespace connections;
using namespace tunneltest;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kTail = "\nPlease enable automatic bind or provide manual configuration";

// Builds a tcp destination whose address is fixed by hand. The port goes in as text, and
// FindAvailableAddress keeps its default, so tests that need a search for a free address must
// build their own Connection.
ConnectionPtr manualDestination(int port, const std::string& host = "manual-tcp.orvane.test") {
    auto c = std::make_shared<Connection>();
    c->Name = "Manual";
    c->AppType = "tcp";
    c->ZTNAUrl = host;
    c->ManualIP = "127.0.0.1";
    c->ManualPort = std::to_string(port);
    return c;
}

// Samples the current status until it matches or the default time of WaitFor runs out. A state
// that lasts only a moment can be missed this way, so the order of states is checked with a
// RefreshRecorder instead.
bool waitStatus(const Connection& c, Status status) {
    return testutil::WaitFor([&] { return c.GetStatus() == status; });
}

// Counts the closing records in the whole log so far. A log that already holds one from an earlier
// run satisfies the wait at once, so a second run on the same log needs `times` set to 2.
bool waitClosed(const testutil::LogCapture& log, size_t times = 1) {
    return testutil::WaitFor([&] { return log.WithMessage("tunnel is closed").size() >= times; },
                             std::chrono::seconds(30));
}

// Searches the whole captured text on each try, so output that arrived before the call counts too.
bool waitOutput(const Connection& c, const std::string& text) {
    return testutil::WaitFor([&] { return c.TerminalLogs->Text().find(text) != std::string::npos; });
}

// Statuses with repeats folded: the order of the states a destination went through.
std::vector<int> transitions(std::vector<int> statuses) {
    // std::unique drops only neighbouring repeats, so {1, 1, 2, 2} becomes {1, 2} while {1, 2, 1}
    // stays as it is and a return to an earlier state remains visible.
    statuses.erase(std::unique(statuses.begin(), statuses.end()), statuses.end());
    return statuses;
}

// An independent check for a listener: a plain blocking connection attempt.
bool accepts(const std::string& ip, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    // The kernel completes the handshake for a listening socket before anyone calls accept, so
    // this succeeds even against a Listener that the test merely holds. Against a tunnel it is a
    // real client connection, closed again at once.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Gives a connected blocking socket that the caller must close, or -1 with its own socket already
// closed, so it can be retried in a wait loop without leaking a descriptor for each refused
// attempt.
int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads one byte at a time so that nothing after the newline is taken from the socket. The newline
// stays in the result. When the peer closes or an error comes first, whatever arrived is returned,
// possibly an empty string. There is no timeout.
std::string readLine(int fd) {
    std::string line;
    char ch;
    while (::recv(fd, &ch, 1, 0) == 1) {
        line += ch;
        if (ch == '\n') break;
    }
    return line;
}

// Tells what a descriptor of another process refers to. The error_code form makes a vanished
// process or a closed descriptor give an empty string rather than an exception.
std::string link(pid_t pid, int fd) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error).string();
}

// Needs a log without an earlier closing record, or the wait would end at once. The ASSERT macros
// require a void function, and a failure here returns from this helper only, not from the test
// that called it.
void stopAndWait(Connection& c, const testutil::LogCapture& log) {
    ASSERT_TRUE(c.StopCmd());
    ASSERT_TRUE(waitClosed(log));
}

}  // namespace

TEST(TunnelStart, AutomaticRdpAddressSkipsPortsInUseAndPassesTheExactArguments) {
    PortRangeLock ports;
    // Takes the first port from 2000 upwards that can be bound and holds it for the whole test, so
    // at least one candidate of the automatic search is certainly in use.
    int taken = 2000;
    std::optional<Listener> holder;
    while (!(holder = Listener::Bind("127.0.0.1", taken))) ++taken;
    // The expected port is worked out separately, as the first one from 2000 where no one answers.
    // With nothing else listening, the test holds 2000 and expects 2001; if another program has
    // 2000, the test holds 2001 and expects 2002.
    int expected = 2000;
    while (accepts("127.0.0.1", expected)) ++expected;
    ASSERT_NE(expected, taken);

    auto c = std::make_shared<Connection>();
    c->Name = "Build";
    c->AppType = "rdp";
    c->ZTNAUrl = "build-rdp.orvane.test";
    c->FindAvailableAddress = true;
    RefreshRecorder recorder;
    recorder.Attach(*c);
    testutil::LogCapture log;

    ASSERT_TRUE(c->StartCmd(kFake, log.logger()));
    EXPECT_EQ(c->IP, "127.0.0.1");
    EXPECT_EQ(c->Port, std::to_string(expected));
    EXPECT_EQ(log.WithMessage("starting connection: Build").size(), 1u);
    EXPECT_EQ(log.WithMessage("starting cloudflared connection: " + kFake +
                              " access, tcp, --hostname, build-rdp.orvane.test, --url, rdp://127.0.0.1:" +
                              std::to_string(expected) + ", --log-level, debug")
                  .size(),
              1u);
    EXPECT_EQ(log.WithMessage("starting watchdog...").size(), 1u);

    ASSERT_TRUE(waitStatus(*c, StatusConnected));
    EXPECT_TRUE(testutil::WaitFor([&] { return accepts("127.0.0.1", expected); }));
    // The state is set before the refreshes are sent, so wait for them rather than read at once:
    // the state change and the extra refresh.
    auto connectedRefreshes = [&] {
        auto statuses = recorder.Statuses();
        return std::count(statuses.begin(), statuses.end(), 2);
    };
    EXPECT_TRUE(testutil::WaitFor([&] { return connectedRefreshes() >= 2; })) << connectedRefreshes();
    // 1 is the starting state and 2 the connected one. Folding the repeats keeps this check
    // independent of how many refreshes each state caused.
    EXPECT_EQ(transitions(recorder.Statuses()), (std::vector<int>{1, 2}));
    stopAndWait(*c, log);
    c->SetRefresh(nullptr);
}

TEST(TunnelStart, SapDestinationKeepsItsPortAndMovesToTheNextLoopbackAddress) {
    PortRangeLock ports;
    std::optional<Listener> holder;
    int port = 3200;
    for (; port < 3300; ++port) {
        if (Bindable("127.0.0.2", port) && (holder = Listener::Bind("127.0.0.1", port))) break;
    }
    ASSERT_TRUE(holder) << "no SAP port free on 127.0.0.1 and 127.0.0.2";
    // The port is the prefix 32 followed by a two-digit system number, so one digit needs a
    // leading zero: port 3205 gives "05" and port 3212 gives "12".
    const std::string system = (port - 3200 < 10 ? "0" : "") + std::to_string(port - 3200);

    LocalAddress probed = FindOpenPortSAP("32", system);
    EXPECT_EQ(probed.IP, "127.0.0.2");
    ReleaseAddress(probed);  // the search reserved it; the tunnel's own search is to find it again

    auto c = std::make_shared<Connection>();
    c->AppType = "sapgui";
    c->ZTNAUrl = "erp-sap.orvane.test";
    c->FindAvailableAddress = true;
    c->SapGui.PortPrefix = "32";
    c->SapGui.SystemID = system;
    testutil::LogCapture log;
    ASSERT_TRUE(c->StartCmd(kFake, log.logger()));
    EXPECT_EQ(c->IP, "127.0.0.2");
    EXPECT_EQ(c->Port, std::to_string(port));
    EXPECT_TRUE(log.Contains("--url, tcp://127.0.0.2:" + std::to_string(port) + ", --log-level"));
    ASSERT_TRUE(waitStatus(*c, StatusConnected));
    stopAndWait(*c, log);
}

// One destination whose address ends up incomplete. `automatic` sets FindAvailableAddress; the
// manual rows fill in `ip` and `port`, while `prefix` and `system` are the SAP parts of the port.
struct BadAddress {
    std::string name;
    bool automatic;
    std::string app, ip, port, prefix, system;
    std::string shown;  // inside the parentheses of the message
};
// Printed by its name in test listings, not as a dump of its bytes.
void PrintTo(const BadAddress& c, std::ostream* out) { *out << c.name; }

class TunnelBadAddress : public ::testing::TestWithParam<BadAddress> {};

// The error comes after the destination has entered the starting state, so exactly one refresh
// with status 1 is expected and the status stays there. No process handle is set and no command
// line is logged.
TEST_P(TunnelBadAddress, FailsBeforeStartingAnything) {
    const BadAddress& b = GetParam();
    auto c = std::make_shared<Connection>();
    c->AppType = b.app;
    c->FindAvailableAddress = b.automatic;
    c->ManualIP = b.ip;
    c->ManualPort = b.port;
    c->SapGui.PortPrefix = b.prefix;
    c->SapGui.SystemID = b.system;
    RefreshRecorder recorder;
    recorder.Attach(*c);
    testutil::LogCapture log;

    auto started = c->StartCmd(kFake, log.logger());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "Bad ip:port (" + b.shown + ")." + kTail);
    EXPECT_EQ(c->GetStatus(), StatusStarting);
    EXPECT_EQ(c->Cmd, nullptr);
    EXPECT_EQ(recorder.Statuses(), (std::vector<int>{1}));
    EXPECT_FALSE(log.Contains("starting cloudflared connection"));
    c->SetRefresh(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, TunnelBadAddress,
                         ::testing::Values(BadAddress{"ManualEmptyPort", false, "tcp", "127.0.0.5", "", "", "",
                                                      "127.0.0.5:"},
                                           BadAddress{"ManualEmptyAddress", false, "rdp", "", "2345", "", "", ":2345"},
                                           BadAddress{"SapWithoutPort", true, "sapgui", "", "", "", "", "127.0.0.1:"}),
                         [](const auto& test) { return test.param.name; });

TEST(TunnelStart, MissingProgramFailsLeavesNoProcessAndNoDescriptor) {
    auto c = manualDestination(FreePort());
    testutil::LogCapture log;
    // A complete run comes first, for two reasons: the threads shared by all tunnels then already
    // hold their lasting descriptors when `before` is taken, and Cmd is set, so finding it null
    // later shows that the failed start cleared it.
    ASSERT_TRUE(c->StartCmd(kFake, log.logger()));
    stopAndWait(*c, log);
    ASSERT_NE(c->Cmd, nullptr);

    auto before = OpenDescriptors();
    auto started = c->StartCmd("/nonexistent/cloudflared", log.logger());
    ASSERT_FALSE(started);
    EXPECT_THAT(started.error().message, ::testing::StartsWith("error starting cloudflared: "));
    EXPECT_THAT(started.error().message, HasSubstr("/nonexistent/cloudflared"));
    EXPECT_EQ(c->Cmd, nullptr);
    EXPECT_EQ(c->GetStatus(), StatusStarting);
    EXPECT_EQ(OpenDescriptors(), before);
}

// When no thread can be had for the spawner (first tunnel of the process) or for the
// process's waiter, the start is an error value (not an exception that would end the client)
// and the child is not left running unwatched.
TEST(TunnelStart, NoThreadForTheSpawnerOrTheWaiterIsAnErrorAndLeavesNoChild) {
    if (!ZTNA_ADDRESS_SPACE_LIMITS_WORK) GTEST_SKIP() << "the sanitizers reserve address space beyond any limit";
    // The number of threads allowed picks the step that fails. With 0 the spawner itself cannot
    // start; with 1 the spawner takes the only room and the waiter for the process finds none.
    const struct {
        int threads;
        std::string error;
    } cases[] = {{0, "fork/exec /bin/sleep: starting the spawner: "},
                 {1, "fork/exec /bin/sleep: starting its waiter: "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The body runs in a forked copy, where a failed gtest check would not reach this process.
        // It reports through its return value, which becomes the exit code of the copy, so each
        // failure has its own number.
        int result = threadroom::WithRoomForThreads(c.threads, [&] {
            auto started = StartProcess("/bin/sleep", {"30"}, -1);
            if (started) return 1;
            // Comparing the position with 0 demands that the message begins with this text, not
            // merely that it contains it.
            if (started.error().message.find(c.error) != 0) return 2;
            // ECHILD: the spawned program was ended and reaped here.
            return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD ? 0 : 4;
        });
        EXPECT_EQ(result, 0) << "1: started, 2: other error, 3: threw, 4: child left, >128: signal";
    }
}

// The tunnel started but no thread could be had to follow its output (the first tunnel of the
// process starts it): the start fails, the tunnel is ended and reaped, and its pipe is closed.
TEST(TunnelStart, NoThreadForTheOutputFailsAndLeavesNoTunnelOrPipe) {
    if (!ZTNA_ADDRESS_SPACE_LIMITS_WORK) GTEST_SKIP() << "the sanitizers reserve address space beyond any limit";
    testutil::TempDir dir;
    const std::string program = (dir / "tunnel").string();
    // exec replaces the shell with sleep, so the process that gets ended is the sleep itself. A
    // shell that stayed as its parent would leave a grandchild behind, holding the write end of
    // the pipe open.
    testutil::WriteFile(program, "#!/bin/sh\nexec /bin/sleep 30\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    auto c = manualDestination(FreePort());
    testutil::LogCapture log;

    // Each new thread asks for a 256 MiB stack, and the limit leaves 2 * 256 + 16 = 528 MiB above
    // what is in use. Two threads fit, and the third, which would follow the output, cannot get
    // its stack.
    int result = threadroom::WithRoomForThreads(2, [&] {  // the spawner and the reaper
        // Started by a first child: they keep descriptors of their own.
        auto first = StartProcess("/bin/true", {}, -1);
        // The first child has to be gone before the real start, because the final check expects
        // this process to have no children at all.
        if (!first || !(*first)->Wait(std::chrono::seconds(5))) return 7;
        auto before = OpenDescriptors();
        auto started = c->StartCmd(program, log.logger());
        if (started) return 1;
        if (started.error().message.find("error starting cloudflared: starting output reader: ") != 0) return 2;
        if (c->Cmd) return 5;
        // Compared with the list taken after the first child, so the descriptors kept by the
        // spawner and the reaper do not count as leaks. It is retried because the clean-up may
        // finish on another thread.
        if (!testutil::WaitFor([&] { return OpenDescriptors() == before; }, std::chrono::seconds(5))) return 4;
        // ECHILD: the tunnel was ended and reaped.
        return testutil::WaitFor([] { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }) ? 0 : 6;
    });
    EXPECT_EQ(result, 0) << "1: started, 2: other error, 3: threw, 4: pipe left open, 5: handle kept, 6: tunnel "
                            "left, 7: no first child, >128: signal";
}

TEST(TunnelWatch, BindFailureFailsThenStopsWhenTheTunnelExits) {
    // The test keeps this port for itself, so the fake tunnel starts normally but cannot bind its
    // own listener there.
    auto taken = Listener::Bind("127.0.0.1", 0);
    auto c = manualDestination(taken->port);
    RefreshRecorder recorder;
    recorder.Attach(*c);
    testutil::LogCapture log;

    ASSERT_TRUE(c->StartCmd(kFake, log.logger()));
    ASSERT_TRUE(waitClosed(log));
    // The closing record belongs to the end of the output, which is not the same event as the exit
    // of the process. Wait makes sure that the exit status exists before it is dereferenced below.
    ASSERT_TRUE(c->Cmd->Wait(std::chrono::seconds(10)));
    EXPECT_EQ(WEXITSTATUS(*c->Cmd->WaitStatus()), 1);
    // "tunnel is closed" is logged just before the stopped state is set.
    EXPECT_TRUE(testutil::WaitFor([&] { return transitions(recorder.Statuses()).size() == 4; }));
    // Starting, connected, failed, stopped. The connected state appears although the bind fails,
    // because the fake tunnel prints its listener line before it tries to bind, and the status
    // follows the output.
    EXPECT_EQ(transitions(recorder.Statuses()), (std::vector<int>{1, 2, 3, 0}));
    EXPECT_THAT(log.WithMessage("tunnel is closed").at(0),
                HasSubstr(R"("tunnel.connection.name":"Manual","tunnel.connection.url":"manual-tcp.orvane.test")"));
    const std::string failure =
        "failed to start forwarding server: listen tcp 127.0.0.1:" + std::to_string(taken->port) +
        ": bind: address already in use";
    EXPECT_THAT(c->TerminalLogs->Text(), HasSubstr(" ERR Error on Websocket listener error=\"" + failure + "\"\n"));
    EXPECT_THAT(c->TerminalLogs->Text(), HasSubstr("\n" + failure + "\n\n"));
    c->SetRefresh(nullptr);
}

TEST(TunnelWatch, CapturesBothStreamsAndEmptyLinesButLogsOnlyText) {
    // Gives four lines: "alpha" with its carriage return removed, two empty ones and "beta". The
    // text on the other stream has no newline at its end and must still be delivered as a line
    // when the stream closes.
    EnvVar err("FAKE_TUNNEL_OUTPUT", "alpha\r\n\n\nbeta\n");
    EnvVar out("FAKE_TUNNEL_STDOUT", "tail without newline");
    EnvVar exit("FAKE_TUNNEL_EXIT_AFTER_MS", "0");
    int port = FreePort();
    auto c = manualDestination(port);
    testutil::LogCapture log;

    ASSERT_TRUE(c->StartCmd(kFake, log.logger()));
    ASSERT_TRUE(waitClosed(log));
    EXPECT_EQ(c->GetStatus(), StatusStopped);

    std::string text = c->TerminalLogs->Text();
    const std::string listener = " INF Start Websocket listener host=127.0.0.1:" + std::to_string(port) + "\n";
    auto rest = text.find(listener);
    ASSERT_NE(rest, std::string::npos) << text;
    EXPECT_EQ(text.substr(rest + listener.size()), "alpha\n\n\nbeta\ntail without newline\n\n");

    std::vector<std::string> logged;
    for (const auto& line : log.Lines()) {
        if (line.find("\"tunnel.connection.output\"") != std::string::npos) logged.push_back(line);
    }
    // The terminal keeps the empty lines but the log does not. The four records are the line
    // before "alpha", then "alpha", "beta" and the unfinished tail.
    ASSERT_EQ(logged.size(), 4u);
    EXPECT_THAT(logged[1], HasSubstr(R"("tunnel.connection.output":"alpha","time")"));
    EXPECT_THAT(logged[3], HasSubstr(R"("message":"tail without newline")"));
    EXPECT_TRUE(log.WithMessage("").empty());
}

struct LongLine {
    std::string name;
    size_t length;
    bool first;  // before the listener line
};
// Printed by its name in test listings, not as a dump of its bytes.
void PrintTo(const LongLine& c, std::ostream* out) { *out << c.name; }

class TunnelLongLine : public ::testing::TestWithParam<LongLine> {};

// A line over the limit is cut and marked; the lines after it still arrive and still set the state.
TEST_P(TunnelLongLine, IsCutAndTheOutputGoesOn) {
    const LongLine& l = GetParam();
    EnvVar longLine("FAKE_TUNNEL_LONG_LINE", std::to_string(l.length));
    // An optional, so that the variable is set only in the cases that want the long line first,
    // yet still lives until the end of the test and is unset there.
    std::optional<EnvVar> first;
    if (l.first) first.emplace("FAKE_TUNNEL_LONG_LINE_FIRST", "1");
    auto c = manualDestination(FreePort());
    testutil::LogCapture log;
    ASSERT_TRUE(c->StartCmd(kFake, log.logger()));

    ASSERT_TRUE(waitOutput(*c, "after the long line")) << c->TerminalLogs->Text().substr(0, 300);
    ASSERT_TRUE(waitStatus(*c, StatusConnected));
    // At the limit the whole line is expected, followed directly by its newline. One character
    // over, the first kMaxLineLength characters are expected with the marker behind them. The
    // check for one more "x" proves that nothing beyond the limit slipped through.
    const std::string kept(std::min(l.length, kMaxLineLength), 'x');
    const std::string shown = kept + (l.length > kMaxLineLength ? std::string(kLineCutMarker) : "");
    const std::string text = c->TerminalLogs->Text();
    EXPECT_THAT(text, HasSubstr(shown + "\n"));
    EXPECT_THAT(text, Not(HasSubstr(kept + "x")));
    if (l.first) {
        EXPECT_LT(text.find(shown), text.find(" INF Start Websocket listener host="));
    }
    stopAndWait(*c, log);
    EXPECT_EQ(c->GetStatus(), StatusStopped);
}

INSTANTIATE_TEST_SUITE_P(Lengths, TunnelLongLine,
                         ::testing::Values(LongLine{"AtTheLimit", kMaxLineLength, false},
                                           LongLine{"OverTheLimit", kMaxLineLength + 1, false},
                                           LongLine{"OverTheLimitBeforeTheListener", kMaxLineLength + 1, true},
                                           LongLine{"SeveralReadsLongBeforeTheListener", 5 * kMaxLineLength, true}),
                         [](const auto& test) { return test.param.name; });

TEST(TunnelStop, KillsAndReapsTheTunnelAndLeavesNoDescriptorBehind) {
    EnvVar report("FAKE_TUNNEL_REPORT_FDS", "1");
    // The shared threads open descriptors that stay for the life of the process. They must exist
    // before `before` is taken, or the first tunnel would seem to leak them.
    ASSERT_TRUE(StartSharedTunnelThreads());
    auto before = OpenDescriptors();
    auto c = manualDestination(FreePort());
    testutil::LogCapture log;

    ASSERT_TRUE(c->StartCmd(kFake, log.logger()));
    ASSERT_TRUE(waitStatus(*c, StatusConnected));
    // The child holds its null input and the one pipe on both outputs, nothing else.
    EXPECT_THAT(c->TerminalLogs->Text(), HasSubstr(" DBG inherited descriptors: 0 1 2\n"));
    auto process = c->Cmd;
    pid_t pid = process->Pid();
    EXPECT_EQ(link(pid, 0), "/dev/null");
    EXPECT_THAT(link(pid, 1), ::testing::StartsWith("pipe:"));
    // Both ends of a pipe and all their copies show the same "pipe:[inode]" text, so equal links
    // mean that the two outputs share one pipe.
    EXPECT_EQ(link(pid, 1), link(pid, 2));

    ASSERT_TRUE(c->StopCmd());
    EXPECT_EQ(c->GetStatus(), StatusStopped);
    // The handle outlives the stop, so the way the process ended can still be read from it.
    EXPECT_EQ(c->Cmd, process);
    ASSERT_TRUE(process->Wait(std::chrono::seconds(10)));
    EXPECT_TRUE(WIFSIGNALED(*process->WaitStatus()));
    EXPECT_EQ(WTERMSIG(*process->WaitStatus()), SIGKILL);
    // Signal 0 delivers nothing and only checks that the process exists. It would still succeed
    // for a zombie, so ESRCH shows that the process was reaped as well as killed. Clearing errno
    // first rules out a value left by an earlier call.
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1);  // reaped: no zombie left
    EXPECT_EQ(errno, ESRCH);

    ASSERT_TRUE(waitClosed(log));
    // Checked again after the output has ended, since the watchdog also sets a state at that point
    // and must not turn a deliberate stop into a failure.
    EXPECT_EQ(c->GetStatus(), StatusStopped);
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(TunnelStop, NeverStartedOrAlreadyEndedStopsQuietly) {
    auto c = manualDestination(FreePort());
    RefreshRecorder recorder;
    recorder.Attach(*c);
    ASSERT_TRUE(c->StopCmd());
    EXPECT_EQ(recorder.Statuses(), (std::vector<int>{0}));

    EnvVar exit("FAKE_TUNNEL_EXIT_AFTER_MS", "0");
    testutil::LogCapture log;
    ASSERT_TRUE(c->StartCmd(kFake, log.logger()));
    ASSERT_TRUE(waitClosed(log));
    ASSERT_TRUE(c->Cmd->Wait(std::chrono::seconds(10)));
    // The tunnel has already exited by itself. Setting another state first makes it visible that
    // StopCmd really sets the stopped state when there is no process left to kill.
    c->SetState(StatusFailed);
    EXPECT_TRUE(c->StopCmd());
    EXPECT_EQ(c->GetStatus(), StatusStopped);
    c->SetRefresh(nullptr);
}

TEST(TunnelStop, TheWatchdogKeepsADroppedDestinationUntilTheOutputEnds) {
    auto c = manualDestination(FreePort());
    testutil::LogCapture log;
    ASSERT_TRUE(c->StartCmd(kFake, log.logger()));
    ASSERT_TRUE(waitStatus(*c, StatusConnected));
    auto process = c->Cmd;
    // A weak pointer observes the destination without keeping it alive. The process handle is
    // copied beforehand, because after the reset the test can no longer reach it through the
    // destination.
    std::weak_ptr<Connection> watched = c;
    c.reset();
    EXPECT_FALSE(watched.expired());
    ASSERT_TRUE(process->Kill());
    ASSERT_TRUE(waitClosed(log));
    // The closing record is written while the watchdog still holds its reference, so the release
    // may come a little later and has to be waited for.
    EXPECT_TRUE(testutil::WaitFor([&] { return watched.expired(); }));
}

TEST(TunnelData, ForwardsTrafficToTheOriginAndLogsTheRequest) {
    auto origin = Listener::Bind("127.0.0.1", 0);
    // A one-line echo origin that serves one client after another. It has no stop flag: the loop
    // ends when accept fails, which the shutdown at the end of the test brings about.
    std::thread server([fd = origin->fd] {
        for (;;) {
            int client = ::accept(fd, nullptr, nullptr);
            if (client < 0) return;
            std::string line = readLine(client);
            std::string reply = "pong:" + line;
            ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    });
    // Must be set before StartCmd, because the tunnel gets its settings from the environment it is
    // started with.
    EnvVar target("FAKE_TUNNEL_TARGET", "127.0.0.1:" + std::to_string(origin->port));
    int port = FreePort();
    auto c = manualDestination(port, "e2e-tcp.orvane.test");
    testutil::LogCapture log;
    ASSERT_TRUE(c->StartCmd(kFake, log.logger()));
    ASSERT_TRUE(waitStatus(*c, StatusConnected));

    int fd = -1;
    // The listener line comes before the bind, so the port may need a moment.
    ASSERT_TRUE(testutil::WaitFor([&] { return (fd = connectTo(port)) >= 0; }));
    ASSERT_EQ(::send(fd, "ping\n", 5, MSG_NOSIGNAL), 5);
    EXPECT_EQ(readLine(fd), "pong:ping\n");
    ::close(fd);

    ASSERT_TRUE(waitOutput(*c, "Host: e2e-tcp.orvane.test\n"));
    std::string text = c->TerminalLogs->Text();
    EXPECT_THAT(text, HasSubstr(" DBG Websocket request: GET / HTTP/1.1\n"));
    // HTTP header lines end in "\r\n", so this shows that the carriage returns are removed from
    // captured output.
    EXPECT_EQ(text.find('\r'), std::string::npos);

    stopAndWait(*c, log);
    ::shutdown(origin->fd, SHUT_RDWR);
    // Shutting down the listening socket wakes the blocked accept with an error on Linux, so the
    // thread can end. The descriptor itself is closed by `origin` only after the join, when no one
    // uses it any more.
    server.join();
}

TEST(TunnelData, AnOriginThatRefusesIsReportedAndTheTunnelKeepsListening) {
    // FreePort closes its probe before it returns, so nobody listens on this port and connections
    // to the origin are refused.
    EnvVar target("FAKE_TUNNEL_TARGET", "127.0.0.1:" + std::to_string(FreePort()));
    int port = FreePort();
    auto c = manualDestination(port, "refused-tcp.orvane.test");
    testutil::LogCapture log;
    ASSERT_TRUE(c->StartCmd(kFake, log.logger()));
    ASSERT_TRUE(waitStatus(*c, StatusConnected));

    int fd = -1;
    ASSERT_TRUE(testutil::WaitFor([&] { return (fd = connectTo(port)) >= 0; }));
    EXPECT_EQ(readLine(fd), "");  // closed without data
    ::close(fd);
    ASSERT_TRUE(waitOutput(*c, "originURL=https://refused-tcp.orvane.test\n"));
    EXPECT_THAT(c->TerminalLogs->Text(), HasSubstr(" ERR failed to connect to origin error=\""));
    // An error with one client's origin is not a failure of the tunnel: the status stays connected
    // and a further client is still accepted.
    EXPECT_EQ(c->GetStatus(), StatusConnected);
    EXPECT_TRUE(accepts("127.0.0.1", port));
    stopAndWait(*c, log);
}

// A slow output view holds the watchdog up; the reader and the tunnel wait (the pipe fills)
// and every line still arrives, in order, while the interface reads and adds views.
TEST(TunnelWatch, ASlowViewSlowsTheTunnelDownWithoutLosingOrBlockingForever) {
    constexpr int kLines = 1500;  // about 130 KB: more than a pipe holds
    EnvVar flood("FAKE_TUNNEL_FLOOD", std::to_string(kLines));
    EnvVar exit("FAKE_TUNNEL_EXIT_AFTER_MS", "0");
    auto c = manualDestination(FreePort());
    std::atomic<size_t> shown{0};
    c->TerminalLogs->AddEntry([&](const std::string& text) {
        // 1500 lines at 200 microseconds each hold the watchdog up for at least 0.3 seconds in
        // all, long enough for the tunnel to run ahead of it.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // The callback receives the whole text and not just the new line, so after the last call
        // this size must equal that of the final text.
        shown = text.size();
        return true;
    });
    testutil::LogCapture log(xlog::Level::Warn);

    ASSERT_TRUE(c->StartCmd(kFake, log.logger()));
    std::atomic<bool> done{false};
    std::thread ui([&] {
        size_t views = 0;
        while (!done) {
            (void)c->TerminalLogs->Text();
            // Adds a view on each of the first three rounds only, while the loop goes on reading
            // the text until the tunnel has ended.
            if (views++ < 3) c->TerminalLogs->AddEntry([](const std::string&) { return true; });
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    EXPECT_TRUE(testutil::WaitFor([&] { return c->GetStatus() == StatusStopped && c->Cmd->Exited(); },
                                  std::chrono::seconds(60)));
    done = true;
    ui.join();

    std::string text = c->TerminalLogs->Text();
    EXPECT_EQ(shown.load(), text.size());
    size_t at = 0;
    for (int i = 0; i < kLines; ++i) {
        at = text.find(" DBG flood line " + std::to_string(i) + " of ", at);
        ASSERT_NE(at, std::string::npos) << "line " << i;
    }
}
