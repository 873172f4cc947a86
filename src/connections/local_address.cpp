#include "connections/local_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <system_error>

namespace connections {

namespace {

constexpr auto kProbeTimeout = std::chrono::milliseconds(500);

// A connection attempt with a time-out: true when it was accepted. Refusal, time-out and
// every other error count as "not in use". A successful probe is closed at once.
bool probe(in_addr address, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr = address;
    target.sin_port = htons(port);
    bool connected = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
        connected = true;
    } else if (errno == EINPROGRESS) {
        auto deadline = std::chrono::steady_clock::now() + kProbeTimeout;
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLOUT, 0};
            int ready = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
            if (ready < 0 && errno == EINTR) continue;
            if (ready > 0) {
                int error = 0;
                socklen_t length = sizeof error;
                connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            }
            break;
        }
    }
    ::close(fd);
    return connected;
}

in_addr loopback(int a, int b, int c) {
    in_addr address{};
    address.s_addr = htonl((127u << 24) | (static_cast<uint32_t>(a) << 16) | (static_cast<uint32_t>(b) << 8) |
                           static_cast<uint32_t>(c));
    return address;
}

std::string loopbackText(int a, int b, int c) {
    return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

// Calls `visit` with every loopback candidate address in walk order until it answers true.
template <class Visit>
bool walkLoopback(Visit&& visit) {
    for (int a = 0; a <= 254; ++a) {
        for (int b = 0; b <= 254; ++b) {
            for (int c = 1; c <= 254; ++c) {
                if (visit(a, b, c)) return true;
            }
        }
    }
    return false;
}

std::optional<uint16_t> parsePort(const std::string& text) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

}  // namespace

bool PortInUse(const std::string& ip, const std::string& port) {
    in_addr address{};
    auto number = parsePort(port);
    if (!number || ::inet_pton(AF_INET, ip.c_str(), &address) != 1) return false;
    return probe(address, *number);
}

LocalAddress FindOpenPort(const AddressFilter& skip) {
    LocalAddress found;
    walkLoopback([&](int a, int b, int c) {
        in_addr address = loopback(a, b, c);
        for (int port = 2000; port <= 65353; ++port) {
            if (skip && skip(loopbackText(a, b, c), std::to_string(port))) continue;
            if (!probe(address, static_cast<uint16_t>(port))) {
                found = {loopbackText(a, b, c), std::to_string(port)};
                return true;
            }
        }
        return false;
    });
    return found;
}

LocalAddress FindOpenPortSAP(const std::string& prefix, const std::string& systemID, const AddressFilter& skip) {
    const std::string port = prefix + systemID;
    // A port that is no port cannot be probed, so the first address counts as free and the
    // tunnel reports the problem itself.
    auto number = parsePort(port);
    LocalAddress found;
    walkLoopback([&](int a, int b, int c) {
        if (skip && skip(loopbackText(a, b, c), port)) return false;
        if (number && probe(loopback(a, b, c), *number)) return false;
        found = {loopbackText(a, b, c), port};
        return true;
    });
    return found;
}

}  // namespace connections
