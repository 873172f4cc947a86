// The local address search on real loopback sockets: what counts as taken, that a search
// never connects to what it passes over, and that addresses handed out are kept apart until
// their tunnels are done with them (threads, and tunnels started back to back).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "connections/local_address.h"
#include "connections/tunnel.h"
#include "support/testutil.h"
#include "tunnel/tunnel_fixture.h"

using namespace connections;
using namespace tunneltest;

namespace {

// A TCP socket closed on destruction.
struct Socket {
    int fd = -1;
    explicit Socket(int domain) : fd(::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

sockaddr_in ipv4(const std::string& ip, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    return address;
}

int boundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// The connections waiting in a listener's queue, taken without blocking. A connection a probe
// made is queued by the time its connect returned.
int acceptedSoFar(int listener) {
    ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
    int count = 0;
    while (true) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return count;
        ::close(fd);
        ++count;
    }
}

// What holds the port of the case, set up on a fresh ephemeral port; fills `port`.
using Holder = std::function<std::vector<std::shared_ptr<Socket>>(int& port)>;

std::vector<std::shared_ptr<Socket>> listenOn(const std::string& ip, int& port, bool reuse = true, bool listen = true) {
    auto s = std::make_shared<Socket>(AF_INET);
    int yes = 1;
    if (reuse) ::setsockopt(s->fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address = ipv4(ip, port);
    if (::bind(s->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    if (listen && ::listen(s->fd, 4) != 0) return {};
    port = boundPort(s->fd);
    return {s};
}

struct TakenCase {
    std::string name;
    Holder hold;
    std::string probed;  // the address asked about, on the held port
    bool taken;
    friend void PrintTo(const TakenCase& c, std::ostream* out) { *out << c.name; }
};

// The answers are those of a tunnel listening on the address: it sets SO_REUSEADDR, so a
// connection closed by this side (TIME_WAIT) does not stop it, while a wildcard listener does.
std::vector<TakenCase> takenCases() {
    return {
        {"NothingThere",
         [](int& port) {
             port = FreePort();
             return std::vector<std::shared_ptr<Socket>>{};
         },
         "127.0.0.1", false},
        {"ListenerOnTheAddress", [](int& port) { return listenOn("127.0.0.1", port); }, "127.0.0.1", true},
        {"ListenerOnEveryAddress", [](int& port) { return listenOn("0.0.0.0", port); }, "127.0.0.1", true},
        {"ListenerOnEveryAddressSeenFromAnother", [](int& port) { return listenOn("0.0.0.0", port); }, "127.0.0.7",
         true},
        {"ListenerOnAnotherLoopbackAddress", [](int& port) { return listenOn("127.0.0.2", port); }, "127.0.0.1", false},
        {"BoundWithoutListening", [](int& port) { return listenOn("127.0.0.1", port, false, false); }, "127.0.0.1",
         true},
        // Both set SO_REUSEADDR and the other socket does not listen: the tunnel's listen succeeds.
        {"BoundForReuseWithoutListening", [](int& port) { return listenOn("127.0.0.1", port, true, false); },
         "127.0.0.1", false},
        {"OnlyAConnectionInTimeWait",
         [](int& port) {
             auto listener = listenOn("127.0.0.1", port);
             if (listener.empty()) return listener;
             Socket client(AF_INET);
             sockaddr_in address = ipv4("127.0.0.1", port);
             if (::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return listener;
             int served = ::accept(listener[0]->fd, nullptr, nullptr);
             ::close(served);  // this side closes first: its end of the connection waits in TIME_WAIT
             char byte;
             (void)::recv(client.fd, &byte, 1, 0);
             return std::vector<std::shared_ptr<Socket>>{};  // listener and client closed
         },
         "127.0.0.1", false},
        {"ListenerOnEveryIPv6AndIPv4Address",
         [](int& port) {
             auto s = std::make_shared<Socket>(AF_INET6);
             if (s->fd < 0) return std::vector<std::shared_ptr<Socket>>{};
             int no = 0;
             ::setsockopt(s->fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
             sockaddr_in6 address{};
             address.sin6_family = AF_INET6;
             address.sin6_addr = in6addr_any;
             if (::bind(s->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s->fd, 4) != 0) {
                 return std::vector<std::shared_ptr<Socket>>{};
             }
             socklen_t length = sizeof address;
             ::getsockname(s->fd, reinterpret_cast<sockaddr*>(&address), &length);
             port = ntohs(address.sin6_port);
             return std::vector<std::shared_ptr<Socket>>{s};
         },
         "127.0.0.1", true},
    };
}

class AddressTaken : public ::testing::TestWithParam<TakenCase> {};

// A port the case leaves free may be taken meanwhile by another program on this host (tests
// run side by side, and their connections use ports of the same range): such a case gets two
// more fresh ports before the answer counts as wrong. A port the case holds cannot turn free.
TEST_P(AddressTaken, AnswersAsTheTunnelsOwnListenerWould) {
    const TakenCase& c = GetParam();
    bool answer = !c.taken;
    for (int attempt = 0; attempt < (c.taken ? 1 : 3) && answer != c.taken; ++attempt) {
        int port = 0;
        auto held = c.hold(port);
        if (c.taken && held.empty()) GTEST_SKIP() << "this host cannot set up the case";
        ASSERT_NE(port, 0);
        answer = PortInUse(c.probed, std::to_string(port));
    }
    EXPECT_EQ(answer, c.taken);
}

INSTANTIATE_TEST_SUITE_P(Cases, AddressTaken, ::testing::ValuesIn(takenCases()),
                         [](const ::testing::TestParamInfo<TakenCase>& param) { return param.param.name; });

// The first port from 2000 up that is free on 127.0.0.1 now.
int firstFreePort() {
    int port = 2000;
    while (!Bindable("127.0.0.1", port)) ++port;
    return port;
}

TEST(AddressSearch, NeverConnectsToWhatItPassesOver) {
    PortRangeLock ports;
    // A listener where the search looks first: on the first free port of the range, and on the
    // first free SAP port of 127.0.0.1.
    auto first = Listener::Bind("127.0.0.1", firstFreePort());
    ASSERT_TRUE(first);
    std::optional<Listener> sap;
    int sapPort = 3200;
    for (; sapPort < 3300 && !sap; ++sapPort) {
        if (Bindable("127.0.0.2", sapPort)) sap = Listener::Bind("127.0.0.1", sapPort);
    }
    ASSERT_TRUE(sap) << "no SAP port free on 127.0.0.1 and 127.0.0.2";
    const std::string system = std::to_string(sap->port - 3200);

    LocalAddress found = FindOpenPort();
    LocalAddress foundSAP = FindOpenPortSAP("32", (system.size() < 2 ? "0" : "") + system);

    EXPECT_NE(found.Port, std::to_string(first->port));
    EXPECT_EQ(foundSAP.IP, "127.0.0.2");
    EXPECT_EQ(acceptedSoFar(first->fd), 0);
    EXPECT_EQ(acceptedSoFar(sap->fd), 0);
    ReleaseAddress(found);
    ReleaseAddress(foundSAP);
}

TEST(AddressSearch, AReservationHoldsUntilReleasedOrExpired) {
    PortRangeLock ports;
    LocalAddress first = FindOpenPort();
    ASSERT_NE(first.Reservation, 0u);
    // Nothing listens on the first address yet (its tunnel has not bound): the next search
    // still passes over it.
    ASSERT_FALSE(PortInUse(first.IP, first.Port));
    LocalAddress second = FindOpenPort();
    EXPECT_NE(second.Port, first.Port);

    ReleaseAddress(first);
    LocalAddress again = FindOpenPort();
    EXPECT_EQ(again.Port, first.Port);
    // A late release of the earlier reservation leaves the new one of the same address alone.
    ReleaseAddress(first);
    EXPECT_NE(FindOpenPort().Port, again.Port);

    // A reservation nobody releases ends with its lifetime.
    detail::SetReservationLifetime(std::chrono::seconds(0));
    LocalAddress afterExpiry = FindOpenPort();
    detail::SetReservationLifetime(kReservationLifetime);
    EXPECT_EQ(afterExpiry.Port, first.Port);
    ReleaseAddress(afterExpiry);
    ReleaseAddress(second);
}

TEST(AddressSearch, ConcurrentSearchesGetDistinctAddresses) {
    PortRangeLock lock;
    constexpr int kThreads = 12;
    std::vector<LocalAddress> found(kThreads), foundSAP(kThreads);
    std::barrier start(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                found[static_cast<size_t>(i)] = FindOpenPort();
                foundSAP[static_cast<size_t>(i)] = FindOpenPortSAP("32", "99");
            });
        }
    }
    std::set<std::string> ports, addresses;
    for (const auto& a : found) ports.insert(a.IP + ":" + a.Port);
    for (const auto& a : foundSAP) addresses.insert(a.IP + ":" + a.Port);
    EXPECT_EQ(ports.size(), static_cast<size_t>(kThreads));
    EXPECT_EQ(addresses.size(), static_cast<size_t>(kThreads));
    for (const auto& a : found) ReleaseAddress(a);
    for (const auto& a : foundSAP) ReleaseAddress(a);
}

// The start-up worker starts every "onstartup" destination one after the other; each tunnel
// prints its listener line before it binds, so the next search ran while the port looked free.
TEST(AddressSearch, TwentyDestinationsStartedTogetherEachListenOnTheirOwnAddress) {
    PortRangeLock ports;
    EnvVar ready("FAKE_TUNNEL_OUTPUT", "listening for this test\n");
    constexpr int kDestinations = 20;
    std::vector<ConnectionPtr> started;
    testutil::LogCapture log;
    for (int i = 0; i < kDestinations; ++i) {
        auto c = std::make_shared<Connection>();
        c->Name = "auto" + std::to_string(i);
        c->AppType = "rdp";
        c->ZTNAUrl = "auto" + std::to_string(i) + "-rdp.orvane.test";
        c->FindAvailableAddress = true;
        c->OnStartup = true;
        c->TerminalLogs = std::make_shared<TerminalLogs>();
        ASSERT_TRUE(c->StartCmd(kFake, log.logger()));
        started.push_back(c);
    }
    // Each tunnel either listens or fails to bind; both leave their line in the output.
    int listening = 0;
    std::vector<std::string> failed;
    for (const auto& c : started) {
        ASSERT_TRUE(testutil::WaitFor([&] {
            const std::string text = c->TerminalLogs->Text();
            return text.find("listening for this test") != std::string::npos ||
                   text.find("bind: ") != std::string::npos;
        }));
        if (c->TerminalLogs->Text().find("listening for this test") != std::string::npos) {
            ++listening;
        } else {
            failed.push_back(c->Name + " on " + c->IP + ":" + c->Port);
        }
    }
    EXPECT_EQ(listening, kDestinations) << "failed to bind: " << testing::PrintToString(failed);
    for (const auto& c : started) (void)c->StopCmd();
    EXPECT_TRUE(testutil::WaitFor([&] { return log.WithMessage("tunnel is closed").size() >= kDestinations; },
                                  std::chrono::seconds(30)));
}

}  // namespace
