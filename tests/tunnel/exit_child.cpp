// A stand-in for the client in the exit tests.
//
//   exit_child tunnels <count> [watch <log file> | watch-only] [stall]
//     Starts <count> tunnels through the real start path (Connection::StartCmd with the fake
//     tunnel program) and writes "tunnel <pid> <port>" for each once it accepts connections,
//     then "ready", and waits. With "watch" it first installs the termination watcher as
//     main() does, and a handler as the gui command does: on a signal it writes "quitting",
//     ends the supervised children, writes "ended <pid> ..." and the same to the log file, and
//     returns from main. With "stall" the exit never begins after "quitting", as if the
//     interface were stuck. With "watch-only" there is no handler, as for the other commands.
//
//   exit_child launch
//     Starts "sleep" once supervised and once not, writes "supervised <pid>", "plain <pid>"
//     and "ready", and returns from main.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connections/connection.h"
#include "util/xcmd/spawn.h"
#include "util/xcmd/termination.h"
#include "util/xlog/sinks.h"

namespace {

bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool waitUntil(const auto& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void say(const std::string& line) {
    std::string text = line + "\n";
    (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

int fail(const std::string& text) {
    std::fprintf(stderr, "exit_child: %s\n", text.c_str());
    return 3;
}

int launch() {
    auto supervised = xcmd::Start("sleep", {"300"}, {}, xcmd::Supervision::EndsWithClient);
    auto plain = xcmd::Start("sleep", {"300"});
    if (!supervised || !plain) return fail("sleep did not start");
    say("supervised " + std::to_string(supervised->Pid));
    say("plain " + std::to_string(plain->Pid));
    say("ready");
    return 0;
}

struct Quit {
    std::mutex mutex;
    std::condition_variable asked;
    bool quitting = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "launch") return launch();
    if (args.size() < 2 || args[0] != "tunnels") {
        return fail("usage: exit_child tunnels <count> [watch <log> | watch-only] [stall]");
    }
    const int count = std::atoi(args[1].c_str());
    std::string logFile;
    bool stall = false, watchOnly = false;
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "watch" && i + 1 < args.size()) logFile = args[++i];
        if (args[i] == "watch-only") watchOnly = true;
        if (args[i] == "stall") stall = true;
    }
    if (watchOnly) {
        if (auto watched = xcmd::WatchTermination(); !watched) return fail(watched.error().message);
    }

    auto quit = std::make_shared<Quit>();
    xlog::Logger logger;
    if (!logFile.empty()) {
        if (auto watched = xcmd::WatchTermination(); !watched) return fail(watched.error().message);
        xcmd::OnTermination([quit, stall](int) {
            say("quitting");
            if (stall) return;
            std::lock_guard lock(quit->mutex);
            quit->quitting = true;
            quit->asked.notify_all();
        });
        logger = xlog::Create(xlog::CreateConfig(xlog::Level::Info, true, "", logFile, std::nullopt));
    }

    std::vector<connections::ConnectionPtr> tunnels;
    for (int i = 0; i < count; ++i) {
        auto c = std::make_shared<connections::Connection>();
        c->Name = "exit-" + std::to_string(i);
        c->AppType = "tcp";
        c->ZTNAUrl = "exit-tcp.orvane.test";
        c->ManualIP = "127.0.0.1";
        c->ManualPort = std::to_string(freePort());
        if (auto started = c->StartCmd(FAKE_CLOUDFLARED, xlog::Logger()); !started) {
            return fail(started.error().message);
        }
        const int port = std::atoi(c->Port.c_str());
        if (!waitUntil([&] { return accepts(port); })) return fail("tunnel on port " + c->Port + " never listened");
        say("tunnel " + std::to_string(c->Cmd->Pid()) + " " + c->Port);
        tunnels.push_back(c);
    }
    say("ready");
    if (logFile.empty()) {
        for (;;) ::pause();
    }

    {
        std::unique_lock lock(quit->mutex);
        quit->asked.wait(lock, [&] { return quit->quitting; });
    }
    // What the gui command does once its event loop has returned.
    std::string ended = "ended";
    for (pid_t pid : xcmd::EndSupervisedChildren()) ended += " " + std::to_string(pid);
    say(ended);
    // The line reaches the file only if the exit flushes the log buffers.
    logger.Info(ended);
    return 0;
}
