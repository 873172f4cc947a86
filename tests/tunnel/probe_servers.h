// Loopback services behind the fake tunnel for the connection tests: each accepts connections
// on a free port and behaves like one kind of far end, until it is destroyed.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tunnel/tunnel_fixture.h"

namespace tunneltest {

enum class Far {
    SshBanner,    // sends a greeting line, then its identification line
    RdpConfirm,   // answers a well-formed X.224 request with a confirm choosing TLS
    RdpRefusal,   // answers it with a negotiation failure (network level authentication required)
    CloseAtOnce,  // closes every connection at once
    Silent,       // holds every connection open and says nothing
};

inline constexpr const char* kSshIdentification = "SSH-2.0-LoopbackSSH_1.0";

class FarEnd {
public:
    explicit FarEnd(Far kind) : kind_(kind), listener_(*Listener::Bind("127.0.0.1", 0)) {
        if (::pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
        thread_ = std::thread([this] { run(); });
    }
    ~FarEnd() {
        ::close(stop_[1]);
        thread_.join();
        ::close(stop_[0]);
    }
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    std::string Address() const { return "127.0.0.1:" + std::to_string(listener_.port); }

private:
    // Waits for `fd` to be readable; false once the server is told to stop.
    bool wait(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {
        }
        return !(fds[1].revents & (POLLIN | POLLHUP));
    }

    static void send(int fd, const std::string& bytes) { (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // The 19 bytes of the client's request, when they are an X.224 connection request with a
    // negotiation request.
    bool readRequest(int fd) {
        std::string request;
        while (request.size() < 19 && wait(fd)) {
            char buffer[64];
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            request.append(buffer, static_cast<size_t>(n));
        }
        return request.size() == 19 && request[0] == 0x03 && request[3] == 19 &&
               static_cast<unsigned char>(request[5]) == 0xe0 && request[11] == 0x01;
    }

    void serve(int fd) {
        using namespace std::string_literals;
        switch (kind_) {
            case Far::SshBanner:
                send(fd, "Welcome to the loopback host\r\n"s + kSshIdentification + "\r\n");
                break;
            case Far::RdpConfirm:
                if (readRequest(fd))
                    send(fd, "\x03\x00\x00\x13\x0e\xd0\x00\x00\x12\x34\x00\x02\x00\x08\x00\x01\x00\x00\x00"s);
                break;
            case Far::RdpRefusal:
                if (readRequest(fd))
                    send(fd, "\x03\x00\x00\x13\x0e\xd0\x00\x00\x12\x34\x00\x03\x00\x08\x00\x05\x00\x00\x00"s);
                break;
            case Far::CloseAtOnce:
                ::close(fd);
                return;
            case Far::Silent:
                break;
        }
        // Held open until the client goes or the server stops.
        while (wait(fd)) {
            char buffer[64];
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
        }
        ::close(fd);
    }

    void run() {
        while (wait(listener_.fd)) {
            int fd = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) serve(fd);
        }
    }

    Far kind_;
    Listener listener_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace tunneltest
