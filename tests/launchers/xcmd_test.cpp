// The system opener and the file manager's reveal, with recording programs on PATH.
#include <gmock/gmock.h>

#include <cerrno>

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
