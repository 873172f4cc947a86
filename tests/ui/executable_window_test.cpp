// The client executable on a display of its own (a private Xvfb), run as a throwaway user so
// that its configuration directory, which comes from the passwd entry, is fresh and is not
// the developer's. The executable is built from the same sources with every service address
// on a closed loopback port. Needs root (to create the user); skipped otherwise.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stb_image_write.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "client_on_display.h"
#include "support/testutil.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace uitest;

TEST_F(ClientOnPrivateDisplay, FreshUserGetsTheStartupWindowAndClosingItEndsTheProcessCleanly) {
    startClient();
    const Window window = findWindow("Orvane ZTNA");
    ASSERT_NE(window, 0u) << output();
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(x_, window, &attributes));
    EXPECT_EQ(attributes.width, 800);
    EXPECT_EQ(attributes.height, 600);

    // The start-up screen is shown only while the stages run, which with the services of this
    // build closed is before the first capture on a fast machine. The window settles on the
    // first-use group panel (its header at the top) under the stages' error dialogs (in the
    // middle), everything under a dialog dimmed alike.
    Screenshot shot;
    auto inked = [&](int top, int bottom) {
        const uint32_t plain = shot.at(795, 595);
        int rows = 0;
        for (int y = top; y < bottom; ++y) {
            for (int x = 0; x < shot.width; ++x) {
                if (shot.at(x, y) != plain) {
                    ++rows;
                    break;
                }
            }
        }
        return rows;
    };
    ASSERT_TRUE(testutil::WaitFor([&] {
        shot = capture(window);
        return shot.width == 800 && shot.at(5, 595) == shot.at(795, 595) && inked(0, 60) > 10 && inked(200, 400) > 30;
    })) << output();
    shot.save((base_ / "main.png").string());
    if (const char* keep = std::getenv("ZTNA_SCREENSHOT_DIR")) shot.save(std::string(keep) + "/fresh-user.png");
    EXPECT_FALSE(configFile().empty());  // the settings were initialized for this user

    closeWindow(window);
    EXPECT_EQ(exitStatus(client_, 20s), std::optional<int>(0)) << output();
    client_ = -1;
    EXPECT_NE(output().find("Initializing Application"), std::string::npos) << output();
}

TEST_F(ClientOnPrivateDisplay, StartupBeginsOnceWhileFocusComesAndGoes) {
    // A first run makes the settings file; the second runs at debug level.
    startClient();
    Window window = findWindow("Orvane ZTNA");
    ASSERT_NE(window, 0u) << output();
    closeWindow(window);
    ASSERT_EQ(exitStatus(client_, 20s), std::optional<int>(0)) << output();
    const fs::path settings = configFile();
    ASSERT_FALSE(settings.empty());
    std::string text = testutil::ReadFile(settings);
    text = std::regex_replace(text, std::regex("(^|\n)loglevel:[^\n]*"), "$1loglevel: debug");
    testutil::WriteFile(settings, text);

    startClient();
    window = findWindow("Orvane ZTNA");
    ASSERT_NE(window, 0u) << output();
    ASSERT_TRUE(testutil::WaitFor([&] { return output().find("loading in connections...") != std::string::npos; }))
        << output();
    for (int i = 0; i < 4; ++i) {
        XSetInputFocus(x_, window, RevertToParent, CurrentTime);
        XSync(x_, False);
        XSetInputFocus(x_, PointerRoot, RevertToParent, CurrentTime);
        XSync(x_, False);
    }
    // The close request comes after the focus events: when the process ends, every
    // foreground event has been handled.
    closeWindow(window);
    ASSERT_EQ(exitStatus(client_, 20s), std::optional<int>(0)) << output();
    client_ = -1;
    const std::string log = output();
    size_t count = 0;
    for (size_t at = log.find("loading in connections..."); at != std::string::npos;
         at = log.find("loading in connections...", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 1u) << log;
}

TEST_F(ClientOnPrivateDisplay, AUserWithoutAPasswdEntryFailsBeforeAnyWindowIsShown) {
    // A uid no passwd entry names: no user name, so no configuration directory.
    uid_t orphan = 61000 + static_cast<uid_t>(getpid() % 1000);
    while (getpwuid(orphan) != nullptr) ++orphan;
    uid_ = orphan;
    startClient();
    EXPECT_EQ(exitStatus(client_, 20s), std::optional<int>(1)) << output();
    client_ = -1;
    const std::regex dated(R"((^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} error getting config directory: )");
    EXPECT_TRUE(std::regex_search(output(), dated)) << output();
    EXPECT_EQ(output().find("Initializing Application"), std::string::npos) << output();
    EXPECT_EQ(findWindowNow("Orvane ZTNA"), 0u);
    EXPECT_TRUE(configFile().empty());
}

TEST_F(ClientOnPrivateDisplay, ADisplayWithoutOpenGLFailsWithTheDatedErrorLineInsteadOfCrashing) {
    XCloseDisplay(x_);
    x_ = nullptr;
    kill(xvfb_, SIGTERM);
    waitpid(xvfb_, nullptr, 0);
    display_.clear();
    startXvfb({"-extension", "GLX"});
    ASSERT_FALSE(display_.empty());
    startClient();
    EXPECT_EQ(exitStatus(client_, 20s), std::optional<int>(1)) << output();
    client_ = -1;
    const std::regex dated(
        R"((^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} error starting application: cannot create window: )");
    EXPECT_TRUE(std::regex_search(output(), dated)) << output();
}

TEST_F(ClientOnPrivateDisplay, WithoutADisplayTheGuiCommandFailsWithTheDatedErrorLine) {
    startClient(false);
    EXPECT_EQ(exitStatus(client_, 20s), std::optional<int>(1)) << output();
    client_ = -1;
    const std::regex dated(
        R"((^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} error starting application: no display available \()");
    EXPECT_TRUE(std::regex_search(output(), dated)) << output();
}

// One client per user: a later start hands over to the running one and ends.
class OneClientPerUser : public ClientOnPrivateDisplay {
protected:
    struct Run {
        pid_t pid;
        fs::path output;
    };
    Run start() {
        startClient();
        return {client_, output_};
    }
    void SetUp() override {
        ClientOnPrivateDisplay::SetUp();
        // A killed client's window may vanish while it is looked at; that is no failure here.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    static bool running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }
    Window focused() {
        Window window = 0;
        int revert = 0;
        XGetInputFocus(x_, &window, &revert);
        return window;
    }
    void TearDown() override {
        for (pid_t pid : others_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        ClientOnPrivateDisplay::TearDown();
    }
    std::vector<pid_t> others_;  // clients besides client_, ended by TearDown
};

constexpr char kRaisedLine[] = "Orvane ZTNA is already running; its window was brought to the front.\n";

TEST_F(OneClientPerUser, ASecondStartRaisesTheFirstWindowAndEndsWithStatusZero) {
    const Run first = start();
    const Window window = findWindow("Orvane ZTNA");
    ASSERT_NE(window, 0u) << testutil::ReadFile(first.output);
    // The desktop entry's StartupWMClass names this class.
    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(x_, window, &hint));
    EXPECT_STREQ(hint.res_class, "com.orvane.ztna");
    XFree(hint.res_name);
    XFree(hint.res_class);
    XSetInputFocus(x_, PointerRoot, RevertToParent, CurrentTime);
    XSync(x_, False);
    ASSERT_NE(focused(), window);

    const Run second = start();
    EXPECT_EQ(exitStatus(second.pid, 20s), std::optional<int>(0));
    EXPECT_EQ(testutil::ReadFile(second.output), kRaisedLine);
    EXPECT_TRUE(testutil::WaitFor([&] { return focused() == window; }));
    EXPECT_TRUE(running(first.pid));
    client_ = first.pid;
}

TEST_F(OneClientPerUser, AClientKilledWithSigkillDoesNotBlockTheNextStart) {
    const Run first = start();
    ASSERT_NE(findWindow("Orvane ZTNA"), 0u) << testutil::ReadFile(first.output);
    kill(first.pid, SIGKILL);
    waitpid(first.pid, nullptr, 0);
    client_ = -1;
    ASSERT_TRUE(testutil::WaitFor([&] { return findWindowNow("Orvane ZTNA") == 0; }));

    // Its lock file and socket are left behind; the next start takes over both.
    const Run next = start();
    const Window window = findWindow("Orvane ZTNA");
    ASSERT_NE(window, 0u) << testutil::ReadFile(next.output);
    EXPECT_TRUE(running(next.pid)) << testutil::ReadFile(next.output);
    const Run third = start();
    EXPECT_EQ(exitStatus(third.pid, 20s), std::optional<int>(0));
    EXPECT_EQ(testutil::ReadFile(third.output), kRaisedLine);
    client_ = next.pid;
}

TEST_F(OneClientPerUser, TwoStartsAtTheSameInstantLeaveExactlyOneClient) {
    const Run a = start();
    const Run b = start();
    others_.push_back(a.pid);
    // The one that lost hands over and ends; the other keeps running with its window.
    pid_t ended = 0;
    ASSERT_TRUE(testutil::WaitFor(
        [&] {
            for (pid_t pid : {a.pid, b.pid}) {
                if (!running(pid)) ended = pid;
            }
            return ended != 0;
        },
        20s));
    others_.clear();
    const Run& loser = ended == a.pid ? a : b;
    const Run& winner = ended == a.pid ? b : a;
    client_ = winner.pid;
    EXPECT_EQ(testutil::ReadFile(loser.output), kRaisedLine);
    ASSERT_NE(findWindow("Orvane ZTNA"), 0u) << testutil::ReadFile(winner.output);
    EXPECT_TRUE(running(winner.pid)) << testutil::ReadFile(winner.output);
}
}  // namespace
