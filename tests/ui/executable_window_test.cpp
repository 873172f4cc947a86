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

#include "support/testutil.h"

// Last: Xlib defines macros (Bool, Status, None) that clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The theme's background colour, RGB.
constexpr uint32_t kBackground = 0x16181D;

int runCommand(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<int> exitStatus(pid_t pid, std::chrono::milliseconds timeout) {
    int status = 0;
    bool done = testutil::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout);
    if (!done) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Screenshot {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB, top row first
    uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
    bool save(const std::string& path) const {
        std::vector<uint8_t> bytes;
        for (uint32_t p : rgb) {
            bytes.push_back(p >> 16);
            bytes.push_back((p >> 8) & 0xFF);
            bytes.push_back(p & 0xFF);
        }
        return stbi_write_png(path.c_str(), width, height, 3, bytes.data(), width * 3) != 0;
    }
};

class ClientOnPrivateDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to create a throwaway user";
        startXvfb();
        ASSERT_FALSE(display_.empty());
        user_ = "ztnaui" + std::to_string(getpid());
        base_ = fs::path("/tmp") / ("ztna-ui-test-" + std::to_string(getpid()));
        home_ = base_ / "home";
        fs::create_directories(home_);
        fs::permissions(base_, fs::perms(0755));
        ASSERT_EQ(runCommand({"useradd", "-M", "-d", home_.string(), "-s", "/bin/false", user_}), 0);
        const passwd* entry = getpwnam(user_.c_str());
        ASSERT_NE(entry, nullptr);
        uid_ = entry->pw_uid;
        gid_ = entry->pw_gid;
        ASSERT_EQ(chown(home_.c_str(), uid_, gid_), 0);
        x_ = XOpenDisplay(display_.c_str());
        ASSERT_NE(x_, nullptr);
    }

    void TearDown() override {
        if (client_ > 0) {
            kill(client_, SIGKILL);
            waitpid(client_, nullptr, 0);
        }
        if (x_) XCloseDisplay(x_);
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            waitpid(xvfb_, nullptr, 0);
        }
        if (!user_.empty()) runCommand({"userdel", user_});
        std::error_code ignored;
        if (!base_.empty()) fs::remove_all(base_, ignored);
    }

    // A private display; `extra` arguments go to Xvfb.
    void startXvfb(const std::vector<std::string>& extra = {}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        xvfb_ = fork();
        if (xvfb_ == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            std::vector<std::string> args = {"Xvfb",         "-displayfd", fd,    "-screen", "0",
                                             "1280x1024x24", "-nolisten",  "tcp", "-noreset"};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("Xvfb", argv.data());
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 10000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }

    // Starts the client as the throwaway user; its output goes to `output_`.
    void startClient(bool withDisplay = true) {
        output_ = base_ / ("client-" + std::to_string(++runs_) + ".log");
        int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(out, 0);
        client_ = fork();
        if (client_ == 0) {
            dup2(out, 1);
            dup2(out, 2);
            if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0) _exit(126);
            if (chdir(home_.c_str()) != 0) _exit(126);
            std::vector<std::string> env = {"HOME=" + home_.string(), "PATH=/usr/bin:/bin"};
            if (withDisplay) env.push_back("DISPLAY=" + display_);
            std::vector<char*> envp;
            for (auto& e : env) envp.push_back(e.data());
            envp.push_back(nullptr);
            char* argv[] = {const_cast<char*>("ztna"), nullptr};
            execve(ZTNA_LOOPBACK_EXECUTABLE, argv, envp.data());
            _exit(127);
        }
        close(out);
    }

    std::string output() const { return testutil::ReadFile(output_); }

    // The shown top-level window with that title, waiting for it to appear.
    Window findWindow(const std::string& title) {
        Window found = 0;
        testutil::WaitFor([&] { return (found = findWindowNow(title)) != 0; });
        return found;
    }

    // The shown top-level window with that title now; 0 when there is none.
    Window findWindowNow(const std::string& title) {
        Window found = 0;
        Window root = DefaultRootWindow(x_), parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x_, root, &root, &parent, &children, &count)) return 0;
        for (unsigned int i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            if (XFetchName(x_, children[i], &name) && name) {
                XWindowAttributes attributes;
                if (title == name && XGetWindowAttributes(x_, children[i], &attributes) &&
                    attributes.map_state == IsViewable) {
                    found = children[i];
                }
                XFree(name);
            }
        }
        if (children) XFree(children);
        return found;
    }

    Screenshot capture(Window window) {
        XWindowAttributes attributes;
        XGetWindowAttributes(x_, window, &attributes);
        Screenshot shot;
        XImage* image = XGetImage(x_, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (!image) return shot;
        shot.width = attributes.width;
        shot.height = attributes.height;
        for (int y = 0; y < shot.height; ++y) {
            for (int x = 0; x < shot.width; ++x) shot.rgb.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
        }
        XDestroyImage(image);
        return shot;
    }

    // Rows in [top, bottom) with a pixel other than the background.
    static int inkedRows(const Screenshot& shot, int top, int bottom) {
        int rows = 0;
        for (int y = top; y < bottom; ++y) {
            for (int x = 0; x < shot.width; ++x) {
                if (shot.at(x, y) != kBackground) {
                    ++rows;
                    break;
                }
            }
        }
        return rows;
    }

    void closeWindow(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(x_, window, False, NoEventMask, &event);
        XFlush(x_);
    }

    fs::path configFile() const {
        for (const auto& entry : fs::recursive_directory_iterator(home_)) {
            if (entry.path().filename() == "config.yaml") return entry.path();
        }
        return {};
    }

    std::string display_;
    pid_t xvfb_ = -1;
    pid_t client_ = -1;
    std::string user_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    fs::path base_, home_, output_;
    Display* x_ = nullptr;
    int runs_ = 0;
};

TEST_F(ClientOnPrivateDisplay, FreshUserGetsTheStartupWindowAndClosingItEndsTheProcessCleanly) {
    startClient();
    const Window window = findWindow("Orvane ZTNA");
    ASSERT_NE(window, 0u) << output();
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(x_, window, &attributes));
    EXPECT_EQ(attributes.width, 800);
    EXPECT_EQ(attributes.height, 600);

    // The logo block appears about a third of the way down, on the dark background.
    Screenshot shot;
    ASSERT_TRUE(testutil::WaitFor([&] {
        shot = capture(window);
        return shot.width == 800 && shot.at(5, 5) == kBackground && inkedRows(shot, 150, 300) > 60;
    })) << output();
    shot.save((base_ / "startup.png").string());
    if (const char* keep = std::getenv("ZTNA_SCREENSHOT_DIR")) shot.save(std::string(keep) + "/startup.png");
    EXPECT_EQ(shot.at(5, 5), kBackground);
    EXPECT_EQ(shot.at(795, 595), kBackground);
    EXPECT_EQ(inkedRows(shot, 0, 140), 0);    // nothing above the logo
    EXPECT_EQ(inkedRows(shot, 320, 600), 0);  // nor below it
    EXPECT_FALSE(configFile().empty());       // the settings were initialized for this user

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
    ASSERT_TRUE(testutil::WaitFor([&] {
        return output().find("start-up stages would begin here") != std::string::npos;
    })) << output();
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
    for (size_t at = log.find("start-up stages would begin here"); at != std::string::npos;
         at = log.find("start-up stages would begin here", at + 1)) {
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

}  // namespace
