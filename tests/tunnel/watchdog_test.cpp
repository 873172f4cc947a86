// The captured output and the tunnel watch, driven line by line without a process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "connections/tunnel.h"
#include "support/quiet_stdout.h"
#include "support/testutil.h"
#include "tunnel/tunnel_fixture.h"
#include "util/xlog/buffered_writer.h"

using namespace connections;
using tunneltest::RefreshRecorder;

// Captures what is written to standard output while it lives (the echo's thread included: it
// is waited for before standard output is put back).
class StdoutCapture {
public:
    // Expects the temporary file to exist, since its descriptor takes the place of standard output
    // until Restore() runs.
    StdoutCapture() : file_(std::tmpfile()) {
        // Text still in the stdio buffer belongs to the time before the capture, so it has to
        // leave through the real descriptor first.
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(::fileno(file_), STDOUT_FILENO);
    }
    ~StdoutCapture() {
        Restore();
        std::fclose(file_);
    }
    // May be called more than once: the first call puts standard output back, and later ones, such
    // as the destructor's, only read the file again and return the same text.
    std::string Restore() {
        if (saved_ >= 0) {
            std::fflush(stdout);
            // The echo's pending output has to reach the file before the descriptor is switched
            // back, or it would end up on the real standard output and be absent from the text.
            EXPECT_TRUE(xlog::FlushAll(std::chrono::seconds(10)));
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
        std::string text;
        // The redirected descriptor shares its offset with file_, so after the writes it stands at
        // the end, and reading has to start over from the beginning.
        std::rewind(file_);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
        return text;
    }

private:
    FILE* file_;
    int saved_ = -1;
};

TEST(TerminalLogs, EchoesEachLineOnceAndShowsViewsTheWholeText) {
    TerminalLogs logs;
    std::vector<std::string> early, late;
    // The return value tells the log whether the view is still open; true keeps it registered.
    logs.AddEntry([&](const std::string& text) {
        early.push_back(text);
        return true;
    });

    StdoutCapture capture;
    logs.UpdateAll("one");
    // Registered after "one", so its first call brings the text so far, where the early view's
    // first call brought an empty string.
    logs.AddEntry([&](const std::string& text) {
        late.push_back(text);
        return true;
    });
    // An empty line is a line too: it adds a bare newline to both the echo and the kept text.
    logs.UpdateAll("");
    logs.UpdateAll("three");
    std::string echoed = capture.Restore();

    EXPECT_EQ(echoed, "one\n\nthree\n");
    EXPECT_EQ(logs.Text(), "one\n\nthree\n");
    EXPECT_EQ(early, (std::vector<std::string>{"", "one\n", "one\n\n", "one\n\nthree\n"}));
    EXPECT_EQ(late, (std::vector<std::string>{"one\n", "one\n\n", "one\n\nthree\n"}));
}

TEST(TerminalLogs, DropsViewsThatWereClosed) {
    TerminalLogs logs;
    int calls = 0;
    bool open = true;
    // The flag is captured by reference, so clearing it later changes what this view answers on
    // its next call.
    logs.AddEntry([&](const std::string&) {
        ++calls;
        return open;
    });
    StdoutCapture capture;
    logs.UpdateAll("a");
    open = false;
    logs.UpdateAll("b");
    logs.UpdateAll("c");
    EXPECT_EQ(calls, 3);  // shown at registration, then "a", then told "b" and dropped
    EXPECT_TRUE(logs.Entries.empty());
}

// Only the tail is kept, by line count and by size, and every kind of view keeps the same tail.
TEST(TerminalLogs, KeepsTheTailAndItsViewsFollowIt) {
    // The first case goes past the line limit, the second past the byte limit (300 lines of 65536
    // characters are 19,660,800 before newlines), and the third is a single line longer than the
    // whole byte limit.
    struct Case {
        const char* name;
        size_t lines;
        size_t length;
    } cases[] = {
        {"ShortLines", 3 * TerminalLogs::kTailLines + 7, 20},
        {"LongLines", 300, 65536},
        {"OneLongLastLine", 1, 2 * TerminalLogs::kTailBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalLogs logs;
        std::string lastWhole;
        size_t wholeCalls = 0;
        logs.AddEntry([&](const std::string& text) {
            lastWhole = text;
            return true;
        });
        std::string rebuilt;  // what an appender shows
        // A whole call replaces what the appender has, any other call only adds to it; mixing the
        // two up would make rebuilt drift from the log.
        logs.AddAppender([&](std::string_view text, bool whole) {
            if (whole) {
                rebuilt.assign(text);
                ++wholeCalls;
            } else {
                rebuilt.append(text);
            }
            return true;
        });
        size_t largest = 0;
        {
            testutil::QuietStdout quiet;
            for (size_t i = 0; i < c.lines; ++i) {
                std::string line = std::to_string(i) + " ";
                line.resize(c.length, '.');
                logs.UpdateAll(line);
                // Capacity is tracked as well as size, because a string can hold far more memory
                // than its text needs.
                largest = std::max(largest, logs.Log.capacity());
                // Comparing sizes after each line stops the test at the first update where the
                // appender falls out of step.
                ASSERT_EQ(rebuilt.size(), logs.Log.size()) << "line " << i;
            }
        }
        const std::string text = logs.Text();
        EXPECT_EQ(rebuilt, text);
        EXPECT_EQ(lastWhole, text);
        const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        // Once lines have been dropped, the text opens with a notice that has its own newline,
        // which is not one of the kept lines.
        const size_t kept = lines - (logs.Dropped ? 1 : 0);
        EXPECT_EQ(kept, logs.Lines);
        EXPECT_EQ(kept + logs.Dropped, c.lines);
        // Trimming happens in steps, so the log may exceed its tail by up to kTrimLines before it
        // is cut.
        EXPECT_LE(kept, TerminalLogs::kTailLines + TerminalLogs::kTrimLines);
        EXPECT_GE(kept, 1u);
        if (c.lines > 1) {
            // Beyond the tail and its trimming slack, this leaves room for one more line and 64
            // bytes for the notice.
            EXPECT_LE(text.size(), TerminalLogs::kTailBytes + TerminalLogs::kTrimBytes + c.length + 64);
            EXPECT_LE(largest, 2 * (TerminalLogs::kTailBytes + TerminalLogs::kTrimBytes + c.length + 64));
            ASSERT_GT(logs.Dropped, 0u);
            EXPECT_TRUE(text.starts_with("[" + std::to_string(logs.Dropped) + " earlier lines dropped]\n"))
                << text.substr(0, 80);
            // The lines kept are the last ones, whole and in order.
            const std::string firstKept = std::to_string(logs.Dropped) + " ";
            EXPECT_EQ(text.substr(text.find('\n') + 1, firstKept.size()), firstKept);
            EXPECT_GT(wholeCalls, 1u);
        } else {
            EXPECT_EQ(logs.Dropped, 0u);  // the last line stays, however long
        }
        EXPECT_TRUE(text.ends_with("\n"));
        // Searching from size - 2 skips the final newline and finds the one before the last line.
        // With a single line nothing is found, and npos + 1 wraps to 0, the start of the text.
        EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1, std::to_string(c.lines - 1).size() + 1),
                  std::to_string(c.lines - 1) + " ");
    }
}

struct WatchCase {
    std::string name;
    std::vector<std::string> lines;
    std::vector<int> refreshes;  // status at each refresh, the final stop included
};
// Printed by its name in test listings, not as a dump of its bytes.
void PrintTo(const WatchCase& c, std::ostream* out) { *out << c.name; }

class WatchdogLines : public ::testing::TestWithParam<WatchCase> {};

TEST_P(WatchdogLines, SetsTheStatusFromTheOutput) {
    const WatchCase& c = GetParam();
    auto connection = std::make_shared<Connection>();
    connection->Name = "Build";
    connection->ZTNAUrl = "build-rdp.orvane.test";
    RefreshRecorder recorder;
    recorder.Attach(*connection);
    testutil::LogCapture log;

    StdoutCapture capture;
    TunnelWatch watch(connection, log.logger());
    for (const auto& line : c.lines) watch.Line(line);
    // Ending the watch adds the closing refresh with status 0 and one more empty line in the
    // terminal log, hence the extra newline expected below.
    watch.End(std::nullopt);

    EXPECT_EQ(recorder.Statuses(), c.refreshes);
    EXPECT_EQ(connection->GetStatus(), StatusStopped);
    std::string expected;
    for (const auto& line : c.lines) expected += line + "\n";
    EXPECT_EQ(connection->TerminalLogs->Text(), expected + "\n");
    ASSERT_EQ(log.WithMessage("tunnel is closed").size(), 1u);
    EXPECT_NE(log.WithMessage("tunnel is closed")[0].find(
                  R"("tunnel.connection.name":"Build","tunnel.connection.url":"build-rdp.orvane.test")"),
              std::string::npos);
    // The connection is declared before the recorder and so outlives it; clearing the callback
    // leaves nothing that could reach a destroyed recorder.
    connection->SetRefresh(nullptr);
}

const std::string kListener = "2026-12-15T10:00:00Z INF Start Websocket listener host=127.0.0.1:2000";
// This also contains "Websocket listener" but not "Start", and must count as a failure only.
const std::string kInUse =
    "2026-12-15T10:00:00Z ERR Error on Websocket listener error=\"failed to start forwarding server: listen tcp "
    "127.0.0.1:2000: bind: address already in use\"";
// Has no timestamp or level in front, so recognising it cannot depend on the start of the line.
const std::string kForeign =
    "failed to start forwarding server: listen tcp 127.0.0.9:2000: bind: cannot assign requested address";

// One listener line gives two refreshes with status 2, a bind failure one with 3, and the end one
// with 0. So listener, failure and "plain" give 2, 2, 3, 0, the plain line adding nothing.
INSTANTIATE_TEST_SUITE_P(
    Lines, WatchdogLines,
    ::testing::Values(
        WatchCase{"ListenerRefreshesTwice", {kListener}, {2, 2, 0}}, WatchCase{"AddressInUseFails", {kInUse}, {3, 0}},
        WatchCase{"ForeignAddressFails", {kForeign}, {3, 0}},
        WatchCase{"RealBindFailureSequence", {kListener, kInUse, "plain"}, {2, 2, 3, 0}},
        WatchCase{"FailureDoesNotEndTheWatch", {kInUse, kListener}, {3, 2, 2, 0}},
        WatchCase{"LetterCaseMatters", {"inf start websocket listener host=x", "BIND: ADDRESS ALREADY IN USE"}, {0}},
        WatchCase{"OtherLinesChangeNothing", {"", "DBG something", ""}, {0}}),
    [](const auto& test) { return test.param.name; });

TEST(Watchdog, LogsNonEmptyLinesWithTheirOutputFieldOnly) {
    auto connection = std::make_shared<Connection>();
    connection->Name = "n";
    testutil::LogCapture log;
    StdoutCapture capture;
    TunnelWatch watch(connection, log.logger());
    for (const char* line : {"", "hello \"world\"", ""}) watch.Line(line);
    watch.End(std::nullopt);

    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);  // the non-empty line and "tunnel is closed"
    EXPECT_NE(lines[0].find(R"("level":"info")"), std::string::npos);
    EXPECT_NE(lines[0].find(R"("tunnel.connection.output":"hello \"world\"")"), std::string::npos);
    EXPECT_NE(lines[0].find(R"("message":"hello \"world\"")"), std::string::npos);
    // Empty lines are left out of the structured log but kept here: one newline before the text,
    // one after it for the second empty line, and one from End.
    EXPECT_EQ(connection->TerminalLogs->Text(), "\nhello \"world\"\n\n\n");
}

// No refresh callback is set on this connection. The message must appear once for the whole run,
// although a listener line normally refreshes twice and End follows.
TEST(Watchdog, ReportsAMissingRowOnTheListenerLine) {
    auto connection = std::make_shared<Connection>();
    testutil::LogCapture log;
    StdoutCapture capture;
    TunnelWatch watch(connection, log.logger());
    watch.Line(kListener);
    watch.End(std::nullopt);
    EXPECT_EQ(log.WithMessage("error refreshing list entry, list entry is nil").size(), 1u);
}
