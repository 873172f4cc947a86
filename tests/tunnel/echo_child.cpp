// A stand-in client for the tests of the output echo (echo_test.cpp).
//
//   echo_child
//     Installs the termination watcher and a handler as main() and the gui command do, starts
//     one tunnel of the fake tunnel program (told what to print by the FAKE_TUNNEL_* variables
//     it inherits) through the real start path, and writes "ready" on standard error. Standard
//     output carries only the echo of the tunnel's lines. Each line "has <text>" on standard
//     input is answered on standard error with "yes" or "no": whether the captured output holds
//     <text>; it is looked up on the main thread, as the window looks at the output. On a
//     signal it ends the tunnel, writes "ended" and returns from main.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "connections/connection.h"
#include "util/xcmd/spawn.h"
#include "util/xcmd/termination.h"

namespace {

void tell(const std::string& line) {
    std::string text = line + "\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
}

std::atomic<bool> quitting{false};

}  // namespace

int main() {
    if (auto watched = xcmd::WatchTermination(); !watched) {
        tell("error " + watched.error().message);
        return 3;
    }
    xcmd::OnTermination([](int) { quitting = true; });

    auto c = std::make_shared<connections::Connection>();
    c->Name = "echo";
    c->AppType = "tcp";
    c->ZTNAUrl = "echo-tcp.orvane.test";
    c->FindAvailableAddress = true;
    if (auto started = c->StartCmd(FAKE_CLOUDFLARED, xlog::Logger()); !started) {
        tell("error " + started.error().message);
        return 3;
    }
    tell("ready");

    std::string input;
    while (!quitting) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, 20) <= 0) continue;
        char buffer[4096];
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) break;
        input.append(buffer, static_cast<size_t>(n));
        for (size_t end = input.find('\n'); end != std::string::npos; end = input.find('\n')) {
            const std::string command = input.substr(0, end);
            input.erase(0, end + 1);
            if (command.starts_with("has ")) {
                // Looked up in place: a copy of the whole capture per question would cost a
                // sanitizer build more than the capture itself, and hold the output up meanwhile.
                bool has = false;
                {
                    std::lock_guard lock(c->TerminalLogs->Mutex);
                    has = c->TerminalLogs->Log.find(command.substr(4)) != std::string::npos;
                }
                tell(has ? "yes" : "no");
            }
        }
    }
    // What the gui command does once its event loop has returned.
    (void)c->StopCmd();
    xcmd::EndSupervisedChildren();
    tell("ended");
    return 0;
}
