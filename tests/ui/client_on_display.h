// The client executable on a display of its own (a private Xvfb), run as a throwaway user so
// that its configuration directory, which comes from the passwd entry, is fresh and is not
// the developer's: the fixture of the tests that run the real client. Needs root (to create
// the user); the tests are skipped otherwise. ZTNA_LOOPBACK_EXECUTABLE names the executable.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stb_image_write.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/testutil.h"

// Last: Xlib defines macros (Bool, Status, None) that clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace uitest {

namespace fs = std::filesystem;

// The theme's background colour, RGB.
inline constexpr uint32_t kBackground = 0x16181D;

// Blocks until the program ends and returns its exit code, or -1 when a signal ended it. No shell
// is involved: argv[0] is looked up in PATH and the arguments arrive as they are, so argv must at
// least hold the program's name. Both output streams are discarded; a failure shows only in the
// number.
inline int runCommand(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // _exit rather than exit: the forked copy must not run the test process's exit handlers or
        // flush its buffered output a second time.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Empty when the process is still running after the timeout. A death by signal gives 128 plus its
// number, so SIGKILL (9) gives 137. A result means the child has been reaped: when it was client_,
// set client_ to -1, or TearDown would signal a pid that may belong to another process by then.
inline std::optional<int> exitStatus(pid_t pid, std::chrono::milliseconds timeout) {
    int status = 0;
    bool done = testutil::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout);
    if (!done) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Rows follow each other without padding, so in an image 4 wide the pixel (1, 2) is element 2 * 4
// + 1 = 9. at() checks no bounds, and a default Screenshot has no pixels at all.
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

// SetUp brings up the display, the user and an X connection; the test itself then calls
// startClient. Each handle keeps its -1, empty or null value until its resource is made, because
// googletest runs TearDown even after a skipped or half-finished SetUp.
class ClientOnPrivateDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to create a throwaway user";
        startXvfb();
        // A failed ASSERT inside startXvfb only returns from that function, so its success is
        // checked here.
        ASSERT_FALSE(display_.empty());
        user_ = "ztnaui" + std::to_string(getpid());
        base_ = fs::path("/tmp") / ("ztna-ui-test-" + std::to_string(getpid()));
        home_ = base_ / "home";
        fs::create_directories(home_);
        fs::permissions(base_, fs::perms(0755));
        // -M because the home directory already exists; -d puts it in the passwd entry.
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
        // The client is reaped before userdel below, which refuses a user who still has running
        // processes.
        if (client_ > 0) {
            kill(client_, SIGKILL);
            waitpid(client_, nullptr, 0);
        }
        // Closed while Xvfb still runs: Xlib's default handler for a lost connection ends the
        // whole process.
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
        // Xvfb picks a free display number itself and writes it to this pipe: "99\n" makes
        // display_ ":99".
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
        // With the parent's copy of the write end still open, an Xvfb that died would never show
        // as end of file, and the loop would sit out its ten seconds.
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
        // Opened before the fork, as root: base_ belongs to root, so the throwaway user could not
        // create the file, but it can write to the inherited descriptor.
        int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(out, 0);
        client_ = fork();
        if (client_ == 0) {
            dup2(out, 1);
            dup2(out, 2);
            if (fileSizeLimit_) {
                // A full disk for the client alone: writes beyond the limit fail with "file too large".
                signal(SIGXFSZ, SIG_IGN);
                // The limit and the ignored signal both survive execve. The limit covers the log
                // as well: at 0, output() stays empty.
                rlimit limit{*fileSizeLimit_, *fileSizeLimit_};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
            }
            // The groups go first: once setuid has given up root, the process may no longer change
            // them.
            if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0) _exit(126);
            if (chdir(home_.c_str()) != 0) _exit(126);
            // Built from nothing, so that no variable of the developer's session reaches the
            // client.
            std::vector<std::string> env = {"HOME=" + home_.string(), "PATH=/usr/bin:/bin"};
            if (withDisplay) env.push_back("DISPLAY=" + display_);
            env.insert(env.end(), extraEnv_.begin(), extraEnv_.end());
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
        // Only direct children of the root are searched, which suffices as the fixture starts no
        // window manager that would put frames around them.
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

    // The window must be viewable and lie wholly on the screen, or XGetImage raises a BadMatch
    // error. The result has no pixels when no image comes back.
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
        // A row counts once however many pixels differ. The range must lie within the image, since
        // at() does not check it.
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

    // Sends what a window manager sends when the user clicks the close button, so the client goes
    // through its own closing steps.
    void closeWindow(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(x_, window, False, NoEventMask, &event);
        // No reply is awaited, so without the flush the event could stay in Xlib's buffer.
        XFlush(x_);
    }

    // Searches the whole home directory and returns an empty path when the client has written no
    // settings yet.
    fs::path configFile() const {
        for (const auto& entry : fs::recursive_directory_iterator(home_)) {
            if (entry.path().filename() == "config.yaml") return entry.path();
        }
        return {};
    }

    std::vector<std::string> extraEnv_;    // more NAME=VALUE for the client
    std::optional<rlim_t> fileSizeLimit_;  // bytes the client may write to any one file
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

}  // namespace uitest
