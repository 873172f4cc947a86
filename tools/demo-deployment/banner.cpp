/*
 * Runs a loopback TCP listener on one thread that sends each accepted client a fixed text and
 * closes the connection. Start opens the listener and a wake pipe before the thread exists. Stop
 * writes to that pipe, joins the thread and only then closes the descriptors, so the thread does
 * not poll a closed one.
 */
#include "banner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace demo {

Banner::~Banner() { Stop(); }

util::Result<int> Banner::Start(int port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return util::Fail(std::string("banner socket: ") + std::strerror(errno));
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        // Saved before Stop, whose close calls may overwrite errno.
        const std::string cause = std::strerror(errno);
        Stop();
        return util::Fail("banner on 127.0.0.1:" + std::to_string(port) + ": " + cause);
    }
    // With port 0 the kernel picks the port, so the real one is read back for the return value.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    thread_ = std::thread([this] {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        while (::poll(fds, 2, -1) >= 0 || errno == EINTR) {
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            (void)!::write(client, kBannerText, std::strlen(kBannerText));
            ::shutdown(client, SHUT_WR);
            ::close(client);
        }
    });
    return ntohs(address.sin_port);
}

void Banner::Stop() {
    // Not joinable after a failed Start or an earlier Stop; then only descriptors still open are
    // closed.
    if (thread_.joinable()) {
        (void)!::write(wake_[1], "x", 1);
        thread_.join();
    }
    for (int* fd : {&listener_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

}  // namespace demo
