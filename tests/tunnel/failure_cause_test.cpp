// The failure classifier over output as the tunnel program writes it, and the causes the
// watchdog stores and logs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

#include "connections/failure_cause.h"
#include "connections/tunnel.h"
#include "support/testutil.h"

using namespace connections;

namespace {

const std::string kStamp = "2026-12-15T10:00:00Z ";
const std::string kListener = kStamp + "INF Start Websocket listener host=127.0.0.1:2001";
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
    const std::string cr = keepCR ? "\r" : "";
    return {kStamp + "DBG Websocket request: GET / HTTP/1.1" + cr,
            "Host: " + host + cr,
            "Upgrade: websocket" + cr,
            "Connection: Upgrade" + cr,
            "User-Agent: cloudflared/2026.12" + cr,
            cr,
            ""};
}

const std::string kPortTakenText = "Local port 2001 is already used by another program.";
const std::string kNoAddressText = "Local address 127.0.0.5 is not available on this computer.";
const std::string kLookupText =
    "The protected host files-rdp.orvane.test could not be found; check the network or the host name.";

int exited(int status) { return status << 8; }  // a wait status of a normal exit
int killedBy(int signal) { return signal; }     // a wait status of a death by signal

struct CauseCase {
    std::string name;
    std::vector<std::string> lines;
    std::optional<int> waitStatus;
    bool stoppedByUser;
    FailureKind kind;
    std::string text;
    bool connected;
};

class Classifier : public ::testing::TestWithParam<CauseCase> {};

TEST_P(Classifier, NamesTheCauseOfARun) {
    const CauseCase& c = GetParam();
    FailureClassifier classifier;
    for (const auto& line : c.lines) classifier.Line(line);
    FailureCause cause = classifier.End(c.waitStatus, c.stoppedByUser);
    EXPECT_EQ(cause.Kind, c.kind);
    EXPECT_EQ(cause.Text, c.text);
    EXPECT_EQ(classifier.Connected(), c.connected);
}

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A host name in a request dump that reads like a failure must not be taken for one.
const std::string kTrickyHost = "x: listen tcp 127.0.0.1:2001: bind: address already in use";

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
                   kStamp + "ERR failed to connect to origin error=\"dial tcp 127.0.0.1:9: connect: refused\""},
                  std::nullopt,
                  true,
                  FailureKind::None,
                  "",
                  true},
        CauseCase{"RequestDumpWithCarriageReturnsNamesNothing",
                  concat({{kListener}, dump(kTrickyHost, true), dump("plain", true)}), std::nullopt, true,
                  FailureKind::None, "", true},
        // The bind failure explains the exit; the last line does not replace it.
        CauseCase{"BindFailureOutlivesLaterLines",
                  {kListener, kPortTakenErr, kLookup, "bye"},
                  exited(1),
                  false,
                  FailureKind::PortTaken,
                  kPortTakenText,
                  false}),
    [](const auto& test) { return test.param.name; });

TEST(Classifier, ReadsTheBindAddressAndReportsOnlyChanges) {
    FailureClassifier classifier;
    EXPECT_FALSE(classifier.Line(kListener));
    EXPECT_TRUE(classifier.Line(kPortTakenErr));
    EXPECT_FALSE(classifier.Line(kPortTakenBare));  // the same cause again
    EXPECT_EQ(classifier.Cause().IP, "127.0.0.1");
    EXPECT_EQ(classifier.Cause().Port, "2001");
}

TEST(StartFailure, NamesAMissingOrNonExecutableProgram) {
    testutil::TempDir dir;
    const auto plain = dir / "plain";
    testutil::WriteFile(plain, "#!/bin/sh\n");
    std::filesystem::permissions(plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    for (const std::string& path : std::vector<std::string>{(dir / "missing").string(), plain.string(), dir.str()}) {
        FailureCause cause = StartFailure(path);
        EXPECT_EQ(cause.Kind, FailureKind::ProgramMissing) << path;
        EXPECT_EQ(cause.Text, "The tunnel program is missing or cannot be run: " + path + ".");
    }
    EXPECT_EQ(StartFailure("/bin/true").Kind, FailureKind::Unknown);
}

}  // namespace
