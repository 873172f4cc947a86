// The output thread: splitting into lines, many tunnels at once, the end with its exit status,
// and what a tunnel costs in threads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "connections/output_loop.h"
#include "support/testutil.h"
#include "tunnel/tunnel_fixture.h"

using namespace connections;
using namespace tunneltest;

namespace {

std::vector<std::string> split(const std::vector<std::string>& chunks) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    for (const auto& chunk : chunks) splitter.Feed(chunk, lines);
    splitter.Finish(lines);
    return lines;
}

TEST(LineSplitter, SplitsChunksAsTheyComeAndCutsOverlongLines) {
    const std::string longest(kMaxLineLength, 'x');
    const std::string cut = longest + std::string(kLineCutMarker);
    const struct {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    } cases[] = {
        {"LinesAcrossChunks", {"fir", "st\nsec", "ond\n"}, {"first", "second"}},
        {"CarriageReturnBeforeNewline", {"a\r\nb\r", "\n"}, {"a", "b"}},
        {"CarriageReturnInsideKept", {"a\rb\n"}, {"a\rb"}},
        {"EmptyLinesKept", {"\n\n"}, {"", ""}},
        {"LastLineWithoutNewline", {"a\nlast"}, {"a", "last"}},
        {"LastLineWithCarriageReturn", {"last\r"}, {"last"}},
        {"NothingAtAll", {}, {}},
        {"AtTheLimit", {longest + "\n"}, {longest}},
        {"AtTheLimitWithCarriageReturn", {longest + "\r", "\n"}, {longest}},
        {"OverTheLimitInOneChunk", {longest + "yy\nnext\n"}, {cut, "next"}},
        // Cut while still waiting for its end: the rest, however many chunks, is skipped.
        {"OverTheLimitAcrossChunks", {longest, "yy", "zz", "zz\nnext"}, {cut, "next"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split(c.chunks), c.lines);
    }
}

// A program started with its output on a pipe that FollowOutput follows.
struct Followed {
    std::shared_ptr<Process> process;
    std::shared_ptr<FollowedOutput> out = std::make_shared<FollowedOutput>();
};

Followed follow(const std::string& script, bool wantsStatus = true) {
    Followed f;
    f.out->wantsStatus = wantsStatus;
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    auto process = StartProcess("/bin/sh", {"-c", script}, fds[1]);
    ::close(fds[1]);
    EXPECT_TRUE(process) << process.error().message;
    if (!process) {
        ::close(fds[0]);
        return f;
    }
    f.process = *process;
    EXPECT_TRUE(FollowOutput(fds[0], f.process, std::make_unique<RecordingFollower>(f.out)));
    return f;
}

// Every tunnel's lines reach its own follower whole, once and in order while the others flood.
TEST(FollowOutput, TunnelsFloodingAtOnceEachGetTheirOwnLinesInOrder) {
    constexpr int kTunnels = 8;
    constexpr int kLines = 20000;
    std::vector<Followed> tunnels;
    for (int t = 0; t < kTunnels; ++t)
        tunnels.push_back(follow("i=0; while [ $i -lt " + std::to_string(kLines) + " ]; do echo " + std::to_string(t) +
                                 "-$i; i=$((i+1)); done"));
    for (int t = 0; t < kTunnels; ++t) {
        SCOPED_TRACE(t);
        ASSERT_TRUE(tunnels[t].out->WaitEnd(std::chrono::seconds(120)));
        const auto lines = tunnels[t].out->Lines();
        ASSERT_EQ(lines.size(), static_cast<size_t>(kLines));
        for (int i = 0; i < kLines; ++i) ASSERT_EQ(lines[i], std::to_string(t) + "-" + std::to_string(i));
        EXPECT_EQ(tunnels[t].out->status, 0);
        EXPECT_EQ(tunnels[t].out->ends, 1);
    }
}

TEST(FollowOutput, TheEndCarriesTheExitStatusWhenWantedAndKnownInTime) {
    const struct {
        const char* name;
        std::string script;
        bool wantsStatus;
        std::optional<int> status;
    } cases[] = {
        {"Exited", "echo bye; exit 3", true, 3 << 8},
        {"NotWanted", "exit 3", false, std::nullopt},
        // Closes its output and runs on: after the wait the status is unknown.
        {"RunsOnWithoutOutput", "exec >&- 2>&-; exec /bin/sleep 30", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Followed f = follow(c.script, c.wantsStatus);
        ASSERT_TRUE(f.out->WaitEnd());
        EXPECT_EQ(f.out->status, c.status);
        EXPECT_EQ(f.out->ends, 1);
    }
}

// The output thread and the reaper serve every tunnel: once the first runs, more cost none.
TEST(FollowOutput, ATunnelCostsNoThreadOfItsOwn) {
    std::vector<Followed> tunnels;
    tunnels.push_back(follow("exec /bin/sleep 30"));
    const size_t threads = testutil::ThreadCount();
    for (int i = 0; i < 20; ++i) tunnels.push_back(follow("exec /bin/sleep 30"));
    EXPECT_EQ(testutil::ThreadCount(), threads);
    for (auto& t : tunnels) ASSERT_TRUE(t.process->Kill());
    for (auto& t : tunnels) {
        ASSERT_TRUE(t.out->WaitEnd());
        ASSERT_TRUE(t.out->status.has_value());
        EXPECT_TRUE(WIFSIGNALED(*t.out->status));
    }
}

}  // namespace
