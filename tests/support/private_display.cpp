/*
 * Starts an Xvfb child on an unused display number and owns it until destruction. The constructor
 * walks candidate numbers, start forks the server and waits for its report, and stop reaps it
 * after a failed start or at the end.
 */
#include "support/private_display.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace testutil {
namespace {

constexpr const char* kXvfb = "/usr/bin/Xvfb";

bool Free(int number) {
    const std::string n = std::to_string(number);
    return ::access(("/tmp/.X11-unix/X" + n).c_str(), F_OK) != 0 &&
           ::access(("/tmp/.X" + n + "-lock").c_str(), F_OK) != 0;
}

}  // namespace

bool PrivateDisplay::Installed() { return ::access(kXvfb, X_OK) == 0; }

PrivateDisplay::PrivateDisplay() {
    if (!Installed()) return;
    int number = 40 + static_cast<int>(::getpid() % 100);
    // The step wraps within 40 to 139: 139 gives 40 + 100 % 100 = 40. Numbers already in use count
    // towards looked, while failed launches use up the three tries.
    for (int started = 0, looked = 0; started < 3 && looked < 200; ++looked, number = 40 + (number - 39) % 100) {
        if (!Free(number)) continue;
        if (start(number)) return;
        ++started;
    }
}

PrivateDisplay::~PrivateDisplay() { stop(); }

bool PrivateDisplay::start(int number) {
    const std::string display = ":" + std::to_string(number);
    int fds[2];
    if (::pipe(fds) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(fds[1], 3);
        ::execl(kXvfb, "Xvfb", display.c_str(), "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    char buffer[32] = {};
    // Blocks until the server reports or exits. The parent's write end must be closed by now, or a
    // server that died silently would never produce end of file.
    const ssize_t n = pid_ > 0 ? ::read(fds[0], buffer, sizeof buffer - 1) : -1;
    ::close(fds[0]);
    if (n > 0 && std::atoi(buffer) == number) {
        name_ = display;
        return true;
    }
    stop();  // ended before it reported: another server took the number first
    return false;
}

void PrivateDisplay::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

}  // namespace testutil
