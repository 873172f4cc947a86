// A stand-in for the tunnel program in its TCP access mode, as far as the client can see it:
//
//   fake_cloudflared access tcp --hostname <host> --url [<scheme>://]<ip>:<port> [--log-level debug]
//
// It logs to standard error like the real program (a UTC timestamp first, the listener line
// before it binds), listens on <ip>:<port> and forwards every accepted connection to the
// origin named by FAKE_TUNNEL_TARGET (ip:port), or echoes when none is set. Anything else on
// the command line is a usage error (exit 2); a failed bind logs the real error lines and
// exits with 1. SIGTERM and SIGKILL end it without a word.
//
// Test controls (environment):
//   FAKE_TUNNEL_TARGET=ip:port   origin of forwarded connections
//   FAKE_TUNNEL_OUTPUT=<text>    written verbatim to standard error once listening
//   FAKE_TUNNEL_STDOUT=<text>    written verbatim to standard output once listening
//   FAKE_TUNNEL_LONG_LINE=<n>    a line of n bytes, then one more ordinary line
//   FAKE_TUNNEL_LONG_LINE_FIRST=1  that line before the listener line instead of after it
//   FAKE_TUNNEL_FLOOD=<n>        n log lines written as fast as possible
//   FAKE_TUNNEL_RATE=<n>         then n log lines a second, evenly, for as long as it runs
//   FAKE_TUNNEL_EXIT_AFTER_MS=<ms>  exit with status 0 that long after the output above
//   FAKE_TUNNEL_REPORT_FDS=1     first logs the descriptors it was started with
//   FAKE_TUNNEL_FAIL_EARLY=<n>   logs an error and exits with status n before the listener line
//   FAKE_TUNNEL_LOOKUP_FAILS=<resolver>  every accepted connection fails as if the host name had
//                                no address (the real program's lookup error), and is closed
//   SIGUSR1                      logs a lost connection and exits with status 1 (a tunnel that
//                                drops on demand)
//
// Self-contained on purpose (libc and the C++ runtime only): it is also packed as the
// downloadable tunnel program of the demo deployment.

#include <arpa/inet.h>
#include <dirent.h>
#include <signal.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex outputMutex;

void writeAll(int fd, const std::string& text) {
    std::lock_guard lock(outputMutex);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::string timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

void logLine(const std::string& level, const std::string& message) {
    writeAll(STDERR_FILENO, timestamp() + " " + level + " " + message + "\n");
}

const char* env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

long envNumber(const char* name, long fallback) {
    const char* value = env(name);
    return value ? std::strtol(value, nullptr, 10) : fallback;
}

[[noreturn]] void usage(const std::string& problem) {
    writeAll(STDERR_FILENO, "Incorrect Usage: " + problem +
                                "\nusage: cloudflared access tcp --hostname <host> --url [<scheme>://]<ip>:<port>"
                                " [--log-level debug]\n");
    std::exit(2);
}

struct Endpoint {
    std::string ip;
    int port = 0;
    sockaddr_in address{};
};

bool parseEndpoint(const std::string& text, Endpoint& out) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    out.ip = text.substr(0, colon);
    std::string port = text.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    out.port = std::atoi(port.c_str());
    if (out.port > 65535) return false;
    out.address.sin_family = AF_INET;
    out.address.sin_port = htons(static_cast<uint16_t>(out.port));
    return ::inet_pton(AF_INET, out.ip.c_str(), &out.address.sin_addr) == 1;
}

std::string errnoText(int error) {
    switch (error) {
        case EADDRINUSE:
            return "address already in use";
        case EADDRNOTAVAIL:
            return "cannot assign requested address";
        case ECONNREFUSED:
            return "connection refused";
        case EACCES:
            return "permission denied";
        default: {
            std::string text = std::strerror(error);
            if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
            return text;
        }
    }
}

void reportDescriptors() {
    std::string list;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return;
    std::vector<int> fds;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        int fd = std::atoi(entry->d_name);
        if (fd != ::dirfd(dir)) fds.push_back(fd);
    }
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    for (int fd : fds) list += (list.empty() ? "" : " ") + std::to_string(fd);
    logLine("DBG", "inherited descriptors: " + list);
}

bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies both ways until both directions have ended.
void relay(int a, int b) {
    bool open[2] = {true, true};  // a->b, b->a
    char buffer[16384];
    while (open[0] || open[1]) {
        pollfd fds[2] = {{a, static_cast<short>(open[0] ? POLLIN : 0), 0},
                         {b, static_cast<short>(open[1] ? POLLIN : 0), 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int side = 0; side < 2; ++side) {
            if (!open[side] || !(fds[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int from = side == 0 ? a : b;
            int to = side == 0 ? b : a;
            ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || !sendAll(to, buffer, static_cast<size_t>(n))) {
                open[side] = false;
                ::shutdown(to, SHUT_WR);
            }
        }
    }
}

void serve(int client, std::string host, bool debug) {
    if (debug) {
        writeAll(STDERR_FILENO, timestamp() + " DBG Websocket request: GET / HTTP/1.1\r\nHost: " + host +
                                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-Websocket-Version: 13\r\n"
                                    "User-Agent: fake-cloudflared\r\n\r\n\n");
    }
    if (const char* resolver = env("FAKE_TUNNEL_LOOKUP_FAILS")) {
        logLine("ERR", "failed to connect to origin error=\"dial tcp: lookup " + host + " on " + resolver +
                           ": no such host\" originURL=https://" + host);
        ::close(client);
        return;
    }
    const char* target = env("FAKE_TUNNEL_TARGET");
    if (!target) {
        char buffer[16384];
        for (;;) {
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || !sendAll(client, buffer, static_cast<size_t>(n))) break;
        }
        ::close(client);
        return;
    }
    Endpoint origin;
    int upstream = -1;
    int error = EINVAL;
    if (parseEndpoint(target, origin)) {
        upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (upstream >= 0 &&
            ::connect(upstream, reinterpret_cast<sockaddr*>(&origin.address), sizeof origin.address) != 0) {
            error = errno;
            ::close(upstream);
            upstream = -1;
        }
    }
    if (upstream < 0) {
        logLine("ERR", std::string("failed to connect to origin error=\"dial tcp ") + target +
                           ": connect: " + errnoText(error) + "\" originURL=https://" + host);
        ::close(client);
        return;
    }
    relay(client, upstream);
    ::close(upstream);
    ::close(client);
}

void flood(long count) {
    std::string chunk;
    for (long i = 0; i < count; ++i) {
        chunk += timestamp() + " DBG flood line " + std::to_string(i) + " of " + std::to_string(count) +
                 " connIndex=0 event=1 originService=tcp://127.0.0.1\n";
        if (chunk.size() >= 60000) {
            writeAll(STDERR_FILENO, chunk);
            chunk.clear();
        }
    }
    writeAll(STDERR_FILENO, chunk);
}

// A busy tunnel's steady trickle of debug lines, on a thread of its own beside the listener.
void trickle(long perSecond) {
    std::thread([perSecond] {
        const auto step = std::chrono::nanoseconds(1'000'000'000 / perSecond);
        auto next = std::chrono::steady_clock::now();
        for (long i = 0;; ++i) {
            next += step;
            std::this_thread::sleep_until(next);
            logLine("DBG", "steady line " + std::to_string(i) + " connIndex=0 event=1 originService=tcp://127.0.0.1");
        }
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() != 6 && args.size() != 8) usage("wrong number of arguments");
    if (args[0] != "access" || args[1] != "tcp" || args[2] != "--hostname" || args[4] != "--url") {
        usage("expected: access tcp --hostname <host> --url <url>");
    }
    bool debug = false;
    if (args.size() == 8) {
        if (args[6] != "--log-level" || args[7] != "debug") usage("expected: --log-level debug");
        debug = true;
    }
    const std::string host = args[3];
    if (host.empty()) usage("empty --hostname");

    std::string url = args[5];
    if (auto scheme = url.find("://"); scheme != std::string::npos) {
        std::string name = url.substr(0, scheme);
        if (name != "http" && name != "https" && name != "rdp" && name != "ssh" && name != "smb" && name != "tcp") {
            usage("unsupported --url scheme " + name);
        }
        url = url.substr(scheme + 3);
    }
    Endpoint local;
    if (!parseEndpoint(url, local)) usage("bad --url " + args[5]);

    if (env("FAKE_TUNNEL_REPORT_FDS")) reportDescriptors();
    if (const char* status = env("FAKE_TUNNEL_FAIL_EARLY")) {
        logLine("ERR", "failed to load the access token");
        return std::atoi(status);
    }
    // Only async-signal-safe calls in the handler: one write, then _exit.
    struct sigaction drop {};
    drop.sa_handler = [](int) {
        static const char kLost[] = "ERR lost the connection to the edge\n";
        (void)!::write(STDERR_FILENO, kLost, sizeof kLost - 1);
        ::_exit(1);
    };
    ::sigaction(SIGUSR1, &drop, nullptr);

    // Like the real program: the listener line comes before the bind.
    const long longLine = envNumber("FAKE_TUNNEL_LONG_LINE", 0);
    const bool longLineFirst = env("FAKE_TUNNEL_LONG_LINE_FIRST") != nullptr;
    if (longLine > 0 && longLineFirst) writeAll(STDERR_FILENO, std::string(static_cast<size_t>(longLine), 'x') + "\n");

    const std::string hostPort = local.ip + ":" + std::to_string(local.port);
    logLine("INF", "Start Websocket listener host=" + hostPort);
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&local.address), sizeof local.address) != 0 ||
        ::listen(listener, 64) != 0) {
        std::string failure =
            "failed to start forwarding server: listen tcp " + hostPort + ": bind: " + errnoText(errno);
        logLine("ERR", "Error on Websocket listener error=\"" + failure + "\"");
        writeAll(STDERR_FILENO, failure + "\n");
        return 1;
    }

    if (const char* text = env("FAKE_TUNNEL_OUTPUT")) writeAll(STDERR_FILENO, text);
    if (const char* text = env("FAKE_TUNNEL_STDOUT")) writeAll(STDOUT_FILENO, text);
    if (longLine > 0) {
        if (!longLineFirst) writeAll(STDERR_FILENO, std::string(static_cast<size_t>(longLine), 'x') + "\n");
        logLine("INF", "after the long line");
    }
    if (long count = envNumber("FAKE_TUNNEL_FLOOD", 0); count > 0) flood(count);
    if (long rate = envNumber("FAKE_TUNNEL_RATE", 0); rate > 0) trickle(std::min(rate, 1'000'000L));
    if (long delay = envNumber("FAKE_TUNNEL_EXIT_AFTER_MS", -1); delay >= 0) {
        std::thread([delay] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            std::_Exit(0);
        }).detach();
    }

    for (;;) {
        int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return 1;
        }
        std::thread(serve, client, host, debug).detach();
    }
}
