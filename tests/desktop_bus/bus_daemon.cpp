/*
 * Gives tests two kinds of bus endpoint: a real dbus-daemon child process and a listening socket
 * that is never served. The Daemon constructor writes a configuration, forks, and blocks on a pipe
 * until the child has printed its address or closed its end. Neither constructor throws on a
 * failed system call; the address stays empty and callers check that.
 */
#include "bus_daemon.h"

#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bus_test {

Daemon::Daemon(const testutil::TempDir& dir, const std::string& name, Services services) {
    auto config = dir / (name + ".conf");
    testutil::WriteFile(config,
                        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                        "<busconfig><type>session</type><listen>unix:dir=" +
                            dir.str() + "</listen><auth>EXTERNAL</auth>" +
                            (services == System ? "<servicedir>/usr/share/dbus-1/services</servicedir>" : "") +
                            "<policy context=\"default\"><allow send_destination=\"*\"/>"
                            "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n");
    // Everything the child needs is made before fork: the test process has threads.
    std::string configArg = "--config-file=" + config.string();
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(fds[1], 3);
        execlp("dbus-daemon", "dbus-daemon", "--nofork", "--print-address=3", configArg.c_str(),
               static_cast<char*>(nullptr));
        // Reached only when exec fails. The child's pipe ends close with it, so the parent reads
        // end of file instead of waiting.
        _exit(127);
    }
    // While the parent held its own write end, a child that died early would never produce end of
    // file.
    close(fds[1]);
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
        address_.append(buf, static_cast<size_t>(n));
        if (address_.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    if (auto nl = address_.find('\n'); nl != std::string::npos) address_.resize(nl);
}

Daemon::~Daemon() {
    // The test matters: kill with -1, the value after a failed pipe or fork, would signal every
    // process it may reach.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

SilentBus::SilentBus(const testutil::TempDir& dir) {
    const auto path = dir / "silent";
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    // Nothing calls accept; the kernel completes connections into the backlog, so clients connect
    // and then wait for a reply.
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 4) == 0)
        address_ = "unix:path=" + path.string();
}

SilentBus::~SilentBus() {
    if (fd_ >= 0) close(fd_);
}

}  // namespace bus_test
