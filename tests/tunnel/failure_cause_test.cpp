// The failure classifier over output as the tunnel program writes it, and the causes the
// watchdog stores and logs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

#include "connections/failure_cause.h"
#include "connections/tunnel.h"
#include "support/testutil.h"
#include "tunnel/tunnel_fixture.h"

using namespace connections;

namespace {

// Every stamped line below starts with this text, its trailing space included. The strings at
// namespace scope in this file are built from top to bottom, so this one has to stay above the
// constants that append to it.
const std::string kStamp = "2026-12-15T10:00:00Z ";
// With this line as the only output, the cases below expect the classifier to count the tunnel as
// connected. A bind failure on a later line takes that back.
const std::string kListener = kStamp + "INF Start Websocket listener host=127.0.0.1:2001";
// The logged form of the bind failure: stamp, level, and the error inside quotes. The bare form
// that follows holds the same error text without them, and a run may show either or both.
const std::string kPortTakenErr = kStamp +
                                  "ERR Error on Websocket listener error=\"failed to start forwarding server: listen "
                                  "tcp 127.0.0.1:2001: bind: address already in use\"";
const std::string kPortTakenBare =
    "failed to start forwarding server: listen tcp 127.0.0.1:2001: bind: address already in use";
const std::string kNoAddressErr = kStamp +
                                  "ERR Error on Websocket listener error=\"failed to start forwarding server: listen "
                                  "tcp 127.0.0.5:2000: bind: cannot assign requested address\"";
const std::string kNoAddressBare =
    "failed to start forwarding server: listen tcp 127.0.0.5:2000: bind: cannot assign requested address";
const std::string kLookup = kStamp +
                            "ERR failed to connect to origin error=\"dial tcp: lookup files-rdp.orvane.test on "
                            "127.0.0.53:53: no such host\" originURL=https://files-rdp.orvane.test";

// The request dump the real program writes for each incoming connection at debug level, as the
// line reader hands it over: CRLF-ended lines (the "\r" kept where a reader fails to drop it).
std::vector<std::string> dump(const std::string& host, bool keepCR) {
    // With keepCR the blank line that closes the request is a lone "\r" rather than an empty
    // string, so the classifier meets a line that looks blank but is not empty.
    const std::string cr = keepCR ? "\r" : "";
    // Only the first line has a stamp and a level. The header lines after it arrive bare, just as
    // kPortTakenBare does, which is why a host name worded like a bind error is a fair trap.
    return {kStamp + "DBG Websocket request: GET / HTTP/1.1" + cr,
            "Host: " + host + cr,
            "Upgrade: websocket" + cr,
            "Connection: Upgrade" + cr,
            "User-Agent: cloudflared/2026.12" + cr,
            cr,
            ""};
}

// The expected texts are written out rather than built from the input lines, so a change of
// wording in the classifier shows up here. This one names only the port and the next one only the
// address.
const std::string kPortTakenText = "Local port 2001 is already used by another program.";
const std::string kNoAddressText = "Local address 127.0.0.5 is not available on this computer.";
const std::string kLookupText =
    "The protected host files-rdp.orvane.test could not be found; check the network or the host name.";

// The exit code sits in the second byte of a wait status: exited(2) is 512, and WEXITSTATUS turns
// 512 back into 2. The low byte stays zero, which marks a normal exit.
int exited(int status) { return status << 8; }  // a wait status of a normal exit
// The signal number sits in the low seven bits, so killedBy(9) is simply 9 and WIFSIGNALED holds
// for it.
int killedBy(int signal) { return signal; }     // a wait status of a death by signal

// One run of the tunnel program: the first fields are what the classifier is fed, the last three
// are what it must answer.
struct CauseCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    std::string name;
    std::vector<std::string> lines;
    // Empty when there is no wait status to give, as when the output ended while the program still
    // runs.
    std::optional<int> waitStatus;
    bool stoppedByUser;
    FailureKind kind;
    std::string text;
    // What Connected() must say after End(), not at some point during the run. A run that has
    // ended can therefore still expect true here.
    bool connected;
};
// Printed by its name in test listings, not as a dump of its bytes.
void PrintTo(const CauseCase& c, std::ostream* out) { *out << c.name; }

class Classifier : public ::testing::TestWithParam<CauseCase> {};

// Feeds the lines in order and closes the run once with End(). The results of Line() are ignored
// here; the test on reported changes below covers them.
TEST_P(Classifier, NamesTheCauseOfARun) {
    const CauseCase& c = GetParam();
    FailureClassifier classifier;
    for (const auto& line : c.lines) classifier.Line(line);
    // End() must come after the last line, because an ending that no earlier line explains is
    // described by the last output seen. The status and the stop flag decide what such an ending
    // is called.
    FailureCause cause = classifier.End(c.waitStatus, c.stoppedByUser);
    EXPECT_EQ(cause.Kind, c.kind);
    EXPECT_EQ(cause.Text, c.text);
    EXPECT_EQ(classifier.Connected(), c.connected);
}

// Joins the pieces in order and adds nothing between them, so a row can place a whole request dump
// between single lines.
std::vector<std::string> concat(std::vector<std::vector<std::string>> pieces) {
    std::vector<std::string> all;
    for (auto& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

// A host name in a request dump that reads like a failure must not be taken for one.
const std::string kTrickyHost = "x: listen tcp 127.0.0.1:2001: bind: address already in use";

// The rows also pin down which evidence wins. A stop by the user turns killedBy(9) into no
// failure, but does not erase a cause already named, as the host-not-found row shows. Exit status
// 0 without a stop still counts as an unexpected end, while a death by signal without a stop stays
// Unknown. In EndedLaterWithoutAStop the final line is empty, yet the text quotes "ERR lost the
// connection", so blank lines must not replace the last useful one. A listener error of unknown
// wording leaves the run connected.
INSTANTIATE_TEST_SUITE_P(
    RealOutput, Classifier,
    ::testing::Values(
        CauseCase{"PortTaken",
                  {kListener, kPortTakenErr, kPortTakenBare},
                  exited(1),
                  false,
                  FailureKind::PortTaken,
                  kPortTakenText,
                  false},
        CauseCase{"PortTakenBareLineAlone",
                  {kListener, kPortTakenBare},
                  exited(1),
                  false,
                  FailureKind::PortTaken,
                  kPortTakenText,
                  false},
        CauseCase{"AddressMissing",
                  {kListener, kNoAddressErr, kNoAddressBare},
                  exited(1),
                  false,
                  FailureKind::AddressMissing,
                  kNoAddressText,
                  false},
        CauseCase{"HostNotFoundAfterAConnectionCameIn",
                  concat({{kListener}, dump("files-rdp.orvane.test", false), {kLookup}}), std::nullopt, true,
                  FailureKind::HostNotFound, kLookupText, true},
        CauseCase{
            "EndedBeforeTheListener",
            {kStamp + "ERR failed to load the access token"},
            exited(2),
            false,
            FailureKind::EndedUnexpectedly,
            "The tunnel program ended unexpectedly (exit status 2).\n" + kStamp + "ERR failed to load the access token",
            false},
        CauseCase{"EndedLaterWithoutAStop",
                  concat({{kListener}, dump("db-tcp.orvane.test", false), {"ERR lost the connection", ""}}), exited(0),
                  false, FailureKind::EndedUnexpectedly,
                  "The tunnel program ended unexpectedly (exit status 0).\nERR lost the connection", true},
        CauseCase{"StoppedByTheUserIsNoFailure", {kListener}, killedBy(9), true, FailureKind::None, "", true},
        CauseCase{"KilledByAnotherSignal",
                  {kListener},
                  killedBy(9),
                  false,
                  FailureKind::Unknown,
                  "See the output for details.",
                  true},
        CauseCase{"OutputEndedWhileTheProgramRuns",
                  {kListener},
                  std::nullopt,
                  false,
                  FailureKind::Unknown,
                  "See the output for details.",
                  true},
        // Unknown error lines, lines in other letter case or with another level are not guessed at.
        CauseCase{"UnknownLinesNameNothing",
                  {kListener, kStamp + "ERR Error on Websocket listener error=\"something new\"",
                   kStamp + "WRN failed to connect to origin error=\"dial tcp: lookup h on r: x\"",
                   "FAILED TO START FORWARDING SERVER: LISTEN TCP 127.0.0.1:1: BIND: ADDRESS ALREADY IN USE",
                   kStamp + "WRN failed to connect to origin error=\"dial tcp 127.0.0.1:9: connect: refused\"",
                   // An origin line without its quoted error, or a host name that reads like one.
                   kStamp + "ERR failed to connect to origin originURL=https://i/o timeout"},
                  std::nullopt,
                  true,
                  FailureKind::None,
                  "",
                  true},
        CauseCase{"RequestDumpWithCarriageReturnsNamesNothing",
                  concat({{kListener}, dump(kTrickyHost, true), dump("plain", true)}), std::nullopt, true,
                  FailureKind::None, "", true},
        // A connection the tunnel could not carry to the far end: the quoted error says why.
        CauseCase{"OriginRefused",
                  {kListener, kStamp + "ERR failed to connect to origin error=\"dial tcp 127.0.0.1:9: connect: "
                                       "connection refused\" originURL=https://db-tcp.orvane.test"},
                  std::nullopt,
                  true,
                  FailureKind::GatewayUnreachable,
                  "The gateway could not be reached: connection refused.",
                  true},
        CauseCase{"OriginTimedOut",
                  {kListener, kStamp + "ERR failed to connect to origin error=\"dial tcp 10.0.0.1:3389: i/o "
                                       "timeout\" originURL=https://files-rdp.orvane.test"},
                  std::nullopt,
                  true,
                  FailureKind::GatewayTimeout,
                  "The gateway could not be reached: it did not answer in time.",
                  true},
        CauseCase{"HandshakeDenied",
                  {kListener, kStamp + "ERR failed to connect to origin error=\"websocket: bad handshake\" "
                                       "originURL=https://files-rdp.orvane.test"},
                  std::nullopt,
                  true,
                  FailureKind::AccessDenied,
                  "The gateway refused access: the connection's handshake was denied.",
                  true},
        CauseCase{"HandshakeForbidden",
                  {kListener, kStamp + "ERR failed to connect to origin error=\"websocket: status 403 Forbidden\" "
                                       "originURL=https://files-rdp.orvane.test"},
                  std::nullopt,
                  true,
                  FailureKind::AccessDenied,
                  "The gateway refused access: the connection's handshake was denied.",
                  true},
        // The bind failure explains the exit; the last line does not replace it.
        CauseCase{"BindFailureOutlivesLaterLines",
                  {kListener, kPortTakenErr, kLookup, "bye"},
                  exited(1),
                  false,
                  FailureKind::PortTaken,
                  kPortTakenText,
                  false}),
    [](const auto& test) { return test.param.name; });

// Line() returns true only when the cause changes, so a caller can act once per cause. The table's
// tests run under the name RealOutput/Classifier, so this plain test does not clash with them.
TEST(Classifier, ReadsTheBindAddressAndReportsOnlyChanges) {
    FailureClassifier classifier;
    EXPECT_FALSE(classifier.Line(kListener));
    // The listener line names no failure, so this is the first change. The quoted error yields the
    // address and the port as two separate strings, checked below.
    EXPECT_TRUE(classifier.Line(kPortTakenErr));
    EXPECT_FALSE(classifier.Line(kPortTakenBare));  // the same cause again
    EXPECT_EQ(classifier.Cause().IP, "127.0.0.1");
    EXPECT_EQ(classifier.Cause().Port, "2001");
}

// Asks for the cause of a failed start from the path alone, with no output and no process
// involved.
TEST(StartFailure, NamesAMissingOrNonExecutableProgram) {
    testutil::TempDir dir;
    const auto plain = dir / "plain";
    testutil::WriteFile(plain, "#!/bin/sh\n");
    // This replaces the whole mode, so no execute bit is left for anyone. Even root cannot run
    // such a file, and the case holds whichever user runs the tests.
    std::filesystem::permissions(plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The third path is the directory itself. Directories normally carry execute bits, so a check
    // of permissions alone would take it for a program.
    for (const std::string& path : std::vector<std::string>{(dir / "missing").string(), plain.string(), dir.str()}) {
        FailureCause cause = StartFailure(path);
        EXPECT_EQ(cause.Kind, FailureKind::ProgramMissing) << path;
        EXPECT_EQ(cause.Text, "The tunnel program is missing or cannot be run: " + path + ".");
    }
    // A program that exists and can be run gives the path no blame, so the cause stays open
    // instead of being guessed.
    EXPECT_EQ(StartFailure("/bin/true").Kind, FailureKind::Unknown);
}

// The causes a real run stores on the destination and logs with the tunnel's error line.
struct RunCase {
    // Used as the test's name, with the same limits as the names in the classifier table.
    std::string name;
    std::vector<std::pair<std::string, std::string>> env;  // for the fake tunnel
    std::string ip;                                        // local address; empty for 127.0.0.1
    bool portTaken;                                        // a listener holds the port first
    // The kind is compared exactly even where the text is only checked as a prefix.
    FailureKind kind;
    std::string text;  // the cause's text; "{port}" stands for the port, "..." ends a prefix
};
// Printed by its name in test listings, not as a dump of its bytes.
void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class TunnelRun : public ::testing::TestWithParam<RunCase> {};

// Runs the fake tunnel through StartCmd, waits for its end, then compares the cause stored on the
// connection with the one in the log.
TEST_P(TunnelRun, StoresAndLogsTheCause) {
    const RunCase& test = GetParam();
    // The variables have to be set before StartCmd so that the started program can see them, and
    // the vector keeps the objects alive until the test returns.
    std::vector<std::unique_ptr<tunneltest::EnvVar>> env;
    for (const auto& [name, value] : test.env) env.push_back(std::make_unique<tunneltest::EnvVar>(name, value));
    // Declared outside the branch so that the listener lives for the whole run. Inside it, the
    // listener would be gone before the tunnel tried to bind.
    std::optional<tunneltest::Listener> holder;
    const int port = tunneltest::FreePort();
    if (test.portTaken) holder = tunneltest::Listener::Bind("127.0.0.1", port);

    auto c = std::make_shared<Connection>();
    c->Name = "Files";
    c->ZTNAUrl = "files-rdp.orvane.test";
    c->ManualIP = test.ip.empty() ? "127.0.0.1" : test.ip;
    c->ManualPort = std::to_string(port);
    testutil::LogCapture log;
    // The start itself succeeds in all these rows. The failures come afterwards, from the
    // program's output and its exit.
    ASSERT_TRUE(c->StartCmd(tunneltest::kFake, log.logger()));
    // The cause is read only after the closing message, since an exit status is not known while
    // the program still runs.
    ASSERT_TRUE(testutil::WaitFor([&] { return log.WithMessage("tunnel is closed").size() == 1; }));

    std::string text = test.text;
    // The port is chosen at run time, so the row cannot contain it. With port 40123 the text
    // becomes "Local port 40123 is already used by another program."; the 6 is the length of
    // "{port}".
    if (auto at = text.find("{port}"); at != std::string::npos) text.replace(at, 6, std::to_string(port));
    const FailureCause cause = c->Failure();
    EXPECT_EQ(cause.Kind, test.kind);
    // For rows that quote the program's last line, only the start is fixed. "(exit status
    // 3).\n2..." loses its three dots and must match up to and including the 2 that opens the
    // quoted line.
    if (text.ends_with("...")) {
        EXPECT_TRUE(cause.Text.starts_with(text.substr(0, text.size() - 3))) << cause.Text;
    } else {
        EXPECT_EQ(cause.Text, text);
    }
    auto failed = log.WithMessage("tunnel failed");
    // Fatal on a mismatch, because the checks below index the first entry. Exactly one entry also
    // means that a cause seen in the output is not logged again when the program exits.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find(R"("level":"error")"), std::string::npos) << failed[0];
    EXPECT_NE(failed[0].find(R"("tunnel.connection.name":"Files")"), std::string::npos) << failed[0];
    // Thirty characters are enough to tell the causes apart and stop short of both the line break,
    // which JSON writes in escaped form, and the "..." marker. The search text has no closing
    // quote, so it matches as a prefix.
    EXPECT_NE(failed[0].find("\"tunnel.connection.cause\":\"" + text.substr(0, 30)), std::string::npos) << failed[0];
}

// The first two rows fail through the bind itself, the last two through variables that make the
// fake end by itself. FAKE_TUNNEL_FAIL_EARLY set to 3 shows up as exit status 3. The last row ends
// with status 0 and is still a failure, because nobody asked it to stop.
INSTANTIATE_TEST_SUITE_P(FakeTunnel, TunnelRun,
                         ::testing::Values(RunCase{"PortTaken",
                                                   {},
                                                   "",
                                                   true,
                                                   FailureKind::PortTaken,
                                                   "Local port {port} is already used by another program."},
                                           RunCase{"AddressMissing",
                                                   {},
                                                   "192.0.2.1",
                                                   false,
                                                   FailureKind::AddressMissing,
                                                   "Local address 192.0.2.1 is not available on this computer."},
                                           RunCase{"EndsBeforeItsListener",
                                                   {{"FAKE_TUNNEL_FAIL_EARLY", "3"}},
                                                   "",
                                                   false,
                                                   FailureKind::EndedUnexpectedly,
                                                   "The tunnel program ended unexpectedly (exit status 3).\n2..."},
                                           RunCase{"EndsLaterOnItsOwn",
                                                   {{"FAKE_TUNNEL_EXIT_AFTER_MS", "0"}},
                                                   "",
                                                   false,
                                                   FailureKind::EndedUnexpectedly,
                                                   "The tunnel program ended unexpectedly (exit status 0).\n2..."}),
                         [](const auto& test) { return test.param.name; });

TEST(TunnelCause, AMissingProgramIsNamed) {
    auto c = std::make_shared<Connection>();
    c->ManualIP = "127.0.0.1";
    c->ManualPort = std::to_string(tunneltest::FreePort());
    testutil::LogCapture log;
    // Unlike in the runs above, StartCmd itself reports the failure here. The cause must be stored
    // on the connection all the same, as there is no output to take it from.
    ASSERT_FALSE(c->StartCmd("/nonexistent/cloudflared", log.logger()));
    EXPECT_EQ(c->Failure().Text, "The tunnel program is missing or cannot be run: /nonexistent/cloudflared.");
}

// A connection coming in makes the real program dump the request in CRLF-ended lines before it
// reports the failed lookup: the captured text holds the dump without carriage returns, the
// cause is the host, the tunnel stays connected, and a stop by the user keeps the cause.
TEST(TunnelCause, AFailedLookupAfterARequestDumpNamesTheHost) {
    tunneltest::EnvVar lookup("FAKE_TUNNEL_LOOKUP_FAILS", "127.0.0.53:53");
    const int port = tunneltest::FreePort();
    auto c = std::make_shared<Connection>();
    c->Name = "Files";
    // Must be the host named in kLookupText, since the stored cause is compared with that
    // constant.
    c->ZTNAUrl = "files-rdp.orvane.test";
    c->ManualIP = "127.0.0.1";
    c->ManualPort = std::to_string(port);
    testutil::LogCapture log;
    ASSERT_TRUE(c->StartCmd(tunneltest::kFake, log.logger()));
    // Waiting for the connected state first makes the later check on it meaningful: the failed
    // lookup must leave the state as it was.
    ASSERT_TRUE(testutil::WaitFor([&] { return c->GetStatus() == StatusConnected; }));
    // Keeps the one socket that connected, so the connection stays open until the end of the test.
    std::optional<int> client;
    ASSERT_TRUE(testutil::WaitFor([&] {
        // Each attempt uses a new socket, because a socket whose connect has failed cannot be
        // relied on for another try. Failed ones are closed at once, so the retries do not pile up
        // descriptors.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) client = fd;
        else ::close(fd);
        return client.has_value();
    }));
    // The dump and the error line arrive some time after the connect, so the cause is polled for.
    // Once it is there, the dump before it has been captured too.
    ASSERT_TRUE(testutil::WaitFor([&] { return c->Failure().Kind == FailureKind::HostNotFound; }));
    EXPECT_EQ(c->Failure().Text, kLookupText);
    EXPECT_EQ(c->GetStatus(), StatusConnected);
    const std::string captured = c->TerminalLogs->Text();
    // The line breaks on both sides show that the Host header starts its own line and that the
    // next header follows directly, with no blank line and no carriage return between them.
    EXPECT_NE(captured.find("\nHost: files-rdp.orvane.test\nUpgrade: websocket\n"), std::string::npos) << captured;
    EXPECT_EQ(captured.find('\r'), std::string::npos);

    ASSERT_TRUE(c->StopCmd());
    // The cause is read again only after the run has closed, when the stop has had its chance to
    // overwrite it.
    ASSERT_TRUE(testutil::WaitFor([&] { return log.WithMessage("tunnel is closed").size() == 1; }));
    EXPECT_EQ(c->Failure().Text, kLookupText);
    // Counted over the whole run: one entry for the failed lookup and none added by the stop.
    EXPECT_EQ(log.WithMessage("tunnel failed").size(), 1u);
    ::close(*client);
}

}  // namespace
