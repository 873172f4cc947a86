// The system opener and the file manager's reveal, with recording programs on PATH.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <thread>

#include "launchers/launch_fixture.h"
#include "tunnel/thread_room.h"
#include "util/xcmd/xcmd.h"

using namespace launchtest;
using Strings = std::vector<std::string>;
using Xcmd = LaunchSandbox;

TEST_F(Xcmd, OpenFileHandsTheTargetOverAsOneArgument) {
    Recorder("xdg-open");
    auto opened = xcmd::OpenFile("/tmp/a b'c \"d\".rdp");
    ASSERT_TRUE(opened);
    EXPECT_EQ(Recorded("xdg-open"), Strings{"/tmp/a b'c \"d\".rdp"});
    EXPECT_TRUE(opened->Wait(std::chrono::seconds(10)));
    EXPECT_EQ(opened->WaitStatus(), 0);
}

TEST_F(Xcmd, OpenFileWithoutAnOpenerFails) {
    auto opened = xcmd::OpenFile("https://dashboard.orvane.test/download");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "fork/exec xdg-open: No such file or directory");
}

TEST_F(Xcmd, SelectFileAsksTheFileManagerWithAnEncodedUri) {
    Recorder("gdbus");
    ASSERT_TRUE(xcmd::SelectFile("/home/u/.config/orvanezt/a b'[x].yaml"));
    EXPECT_EQ(Recorded("gdbus"),
              (Strings{"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                       "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                       "['file:///home/u/.config/orvanezt/a%20b%27%5Bx%5D.yaml']", ""}));
}

TEST_F(Xcmd, SelectFileOpensTheDirectoryWhenTheFileManagerCannot) {
    Recorder("gdbus", 1);
    Recorder("xdg-open");
    ASSERT_TRUE(xcmd::SelectFile((sandbox / "dir" / "connections.json").string()));
    EXPECT_TRUE(Recorded("gdbus"));
    EXPECT_EQ(Recorded("xdg-open"), Strings{(sandbox / "dir").string()});
}

TEST_F(Xcmd, SelectFileWithoutTheBusToolOpensTheDirectoryAtOnce) {
    ScopedEnv onlyBin("PATH", bin.string());
    Recorder("xdg-open");
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(sandbox.path());
    auto selected = xcmd::SelectFile("sub/config.yaml");  // relative: from the working directory
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(selected);
    EXPECT_EQ(Recorded("xdg-open"), Strings{(sandbox / "sub").string()});
}

TEST_F(Xcmd, SelectFileFailsWhenNothingCanBeStarted) {
    ScopedEnv onlyBin("PATH", bin.string());
    EXPECT_FALSE(xcmd::SelectFile("/tmp/x"));
}

// Without a thread to wait for the child, the start fails at once: it neither blocks the
// caller until the program ends nor leaves the program running unwatched.
TEST(XcmdStart, NoThreadForTheWaiterFailsAtOnceAndEndsTheChild) {
    if (!ZTNA_ADDRESS_SPACE_LIMITS_WORK) GTEST_SKIP() << "the sanitizers reserve address space beyond any limit";
    int result = threadroom::WithRoomForThreads(0, [] {
        auto begun = std::chrono::steady_clock::now();
        auto started = xcmd::Start("/bin/sleep", {"5"});
        if (std::chrono::steady_clock::now() - begun > std::chrono::seconds(3)) return 1;
        if (started) return 2;
        if (started.error().message.find("fork/exec /bin/sleep: ") != 0) return 4;
        return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD ? 0 : 5;
    });
    EXPECT_EQ(result, 0) << "1: waited for the program, 2: started, 3: threw, 4: other error, 5: child left";
}

namespace xcmd {
void PrintTo(Supervision supervision, std::ostream* out) {
    *out << (supervision == Supervision::None ? "Plain" : "Supervised");
}
}  // namespace xcmd

// The tunnels' start (supervised: forked by the spawner thread) gives the same guarantees as
// every other start.
class XcmdStarts : public LaunchSandbox, public ::testing::WithParamInterface<xcmd::Supervision> {
protected:
    // Ends the child and reaps it.
    static void End(const xcmd::Process& child) {
        (void)child.Kill();
        EXPECT_TRUE(child.Wait(std::chrono::seconds(10)));
    }
};

std::string procLink(pid_t pid, int fd) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error).string();
}

// The signal mask of a "/proc/<pid>/status" line ("SigBlk", "SigIgn").
uint64_t statusMask(pid_t pid, const std::string& name) {
    std::istringstream status(testutil::ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(name + ":\t")) return std::stoull(line.substr(name.size() + 2), nullptr, 16);
    }
    return ~uint64_t{0};
}

constexpr uint64_t bit(int signal) { return uint64_t{1} << (signal - 1); }

// The child's open descriptors once its start-up is over. Just after exec the dynamic loader
// and the locale set-up hold a file open for a moment (as descriptor 3), so the listing is taken
// again until it shows the standard three or two seconds pass: a descriptor the child was given
// stays open and still fails the test.
Strings settledDescriptors(pid_t pid) {
    Strings fds;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    do {
        fds.clear();
        for (auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
            fds.push_back(entry.path().filename().string());
        std::sort(fds.begin(), fds.end());
        if (fds.size() <= 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return fds;
}

TEST_P(XcmdStarts, NullInputGivenOutputsDefaultSignalsAndNoOtherDescriptor) {
    int out[2], err[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    int leaked = ::open("/dev/zero", O_RDONLY);  // not close-on-exec
    ASSERT_GE(leaked, 0);
    // The caller's blocked and ignored signals are not the child's.
    sigset_t usr1, before;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &before), 0);
    auto previous = ::signal(SIGUSR2, SIG_IGN);

    auto child = xcmd::Start("sleep", {"30"}, {out[1], err[1]}, GetParam());
    ::signal(SIGUSR2, previous);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(leaked);
    ASSERT_TRUE(child) << child.error().message;

    EXPECT_EQ(settledDescriptors(child->Pid), (Strings{"0", "1", "2"}));
    EXPECT_EQ(procLink(child->Pid, 0), "/dev/null");
    EXPECT_EQ(procLink(child->Pid, 1), procLink(::getpid(), out[1]));
    EXPECT_EQ(procLink(child->Pid, 2), procLink(::getpid(), err[1]));
    EXPECT_EQ(statusMask(child->Pid, "SigBlk"), 0u);
    // The caller's ignored signal (the C library's own signals stay ignored after posix_spawn).
    EXPECT_EQ(statusMask(child->Pid, "SigIgn") & bit(SIGUSR2), 0u);
    End(*child);
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
}

// As exec does: each PATH entry in turn; an entry that is there but may not be run is passed
// over, and reported only when nothing else could be run.
TEST_P(XcmdStarts, LooksTheProgramUpOnThePathAndReportsWhyItCannotRun) {
    auto denied = sandbox / "denied";
    std::filesystem::create_directories(denied);
    testutil::WriteFile(denied / "tool", "#!/bin/sh\n");
    testutil::WriteFile(denied / "lone", "#!/bin/sh\n");
    const auto readWrite = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    std::filesystem::permissions(denied / "tool", readWrite);
    std::filesystem::permissions(denied / "lone", readWrite);
    Recorder("tool");
    ScopedEnv searchPath("PATH", denied.string() + ":" + bin.string());

    auto tool = xcmd::Start("tool", {"a b"}, {}, GetParam());
    ASSERT_TRUE(tool) << tool.error().message;
    EXPECT_EQ(Recorded("tool"), Strings{"a b"});
    EXPECT_TRUE(tool->Wait(std::chrono::seconds(10)));
    EXPECT_EQ(tool->WaitStatus(), 0);

    const struct {
        std::string program, error;
    } failures[] = {
        {"lone", "fork/exec lone: Permission denied"},
        {"missing", "fork/exec missing: No such file or directory"},
        {"/nonexistent/tool", "fork/exec /nonexistent/tool: No such file or directory"},
        {(denied / "tool").string(), "fork/exec " + (denied / "tool").string() + ": Permission denied"},
        {"", "fork/exec : No such file or directory"},
    };
    for (const auto& f : failures) {
        auto started = xcmd::Start(f.program, {}, {}, GetParam());
        ASSERT_FALSE(started) << f.program;
        EXPECT_EQ(started.error().message, f.error);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, XcmdStarts,
                         ::testing::Values(xcmd::Supervision::None, xcmd::Supervision::EndsWithClient),
                         [](const auto& test) { return ::testing::PrintToString(test.param); });
