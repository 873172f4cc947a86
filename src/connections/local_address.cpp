#include "connections/local_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <system_error>

namespace connections {

namespace {

// The addresses handed out whose tunnels may not have bound yet, with the search that made each.
struct Registry {
    struct Held {
        uint64_t id = 0;
        std::chrono::steady_clock::time_point made;
    };
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, Held> held;  // by (ip, port)
    uint64_t lastID = 0;
    std::chrono::steady_clock::duration lifetime = kReservationLifetime;

    bool live(const Held& entry, std::chrono::steady_clock::time_point now) const {
        return now - entry.made < lifetime;
    }
};

// Never destroyed: a watchdog may release its address while the process exits.
Registry& registry() {
    static Registry* value = new Registry();
    return *value;
}

bool reserved(const std::string& ip, const std::string& port) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.held.find({ip, port});
    return it != r.held.end() && r.live(it->second, std::chrono::steady_clock::now());
}

// The reservation's number, or 0 when another search reserved the address meanwhile.
uint64_t reserve(const std::string& ip, const std::string& port) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(r.held, [&](const auto& entry) { return !r.live(entry.second, now); });
    auto [it, added] = r.held.try_emplace({ip, port});
    if (!added) return 0;
    it->second = {++r.lastID, now};
    return it->second.id;
}

// A bind as the tunnel's listener makes it, then closed at once: true when the address is
// taken. SO_REUSEADDR as the tunnel sets it, so a connection in TIME_WAIT does not count while
// a listener on the port for this address, 0.0.0.0 or [::] does, and so does a socket bound
// there without it. No listen: nothing can connect to the test. Other failures (no socket
// left, an address this host lacks) count as free: the tunnel reports them itself, and its
// address is passed over the next time.
bool taken(in_addr address, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = address;
    local.sin_port = htons(port);
    bool inUse = false;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) inUse = errno == EADDRINUSE;
    ::close(fd);
    return inUse;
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

// The candidate reserved, or empty when it is passed over. The client's own tunnels (skipped
// or reserved) are passed over before any socket is made.
LocalAddress tryCandidate(const std::string& ip, in_addr address, uint16_t number, const std::string& port,
                          const AddressFilter& skip) {
    if (skip && skip(ip, port)) return {};
    if (reserved(ip, port) || taken(address, number)) return {};
    const uint64_t id = reserve(ip, port);
    if (id == 0) return {};
    return {ip, port, id};
}

}  // namespace

bool PortInUse(const std::string& ip, const std::string& port) {
    in_addr address{};
    auto number = parsePort(port);
    if (!number || ::inet_pton(AF_INET, ip.c_str(), &address) != 1) return false;
    return taken(address, *number);
}

LocalAddress FindOpenPort(const AddressFilter& skip) {
    LocalAddress found;
    walkLoopback([&](int a, int b, int c) {
        const std::string ip = loopbackText(a, b, c);
        const in_addr address = loopback(a, b, c);
        for (int port = 2000; port <= 65353; ++port) {
            found = tryCandidate(ip, address, static_cast<uint16_t>(port), std::to_string(port), skip);
            if (found.Reservation != 0) return true;
        }
        return false;
    });
    return found;
}

LocalAddress FindOpenPortSAP(const std::string& prefix, const std::string& systemID, const AddressFilter& skip) {
    const std::string port = prefix + systemID;
    // A port that is no port cannot be bound, so the first address counts as free and the
    // tunnel reports the problem itself.
    auto number = parsePort(port);
    LocalAddress found;
    walkLoopback([&](int a, int b, int c) {
        const std::string ip = loopbackText(a, b, c);
        if (!number) {
            if (skip && skip(ip, port)) return false;
            found = {ip, port, 0};
            return true;
        }
        found = tryCandidate(ip, loopback(a, b, c), *number, port, skip);
        return found.Reservation != 0;
    });
    return found;
}

void ReleaseAddress(const LocalAddress& address) {
    if (address.Reservation == 0) return;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.held.find({address.IP, address.Port});
    if (it != r.held.end() && it->second.id == address.Reservation) r.held.erase(it);
}

namespace detail {

void SetReservationLifetime(std::chrono::steady_clock::duration lifetime) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.lifetime = lifetime;
}

}  // namespace detail

}  // namespace connections
