#include "util/xos/instance.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <system_error>

#include "util/xos/dir.h"

namespace xos {
namespace {

constexpr char kLockName[] = "ztna.lock";
constexpr char kSocketName[] = "ztna.sock";
constexpr char kRaise[] = "raise\n";

util::Result<sockaddr_un> socketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return std::unexpected(PathError("bind", path, ENAMETOOLONG));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

bool sameUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

}  // namespace

util::Result<std::unique_ptr<InstanceLock>> LockInstance(const std::string& dir) {
    if (auto made = MakePrivateDir(dir); !made) return std::unexpected(made.error());
    const std::string path = JoinPath(dir, kLockName);
    // Close-on-exec: a tunnel started by the client must not keep the lock after the client.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(PathError("open", path, errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return std::unique_ptr<InstanceLock>();
        return std::unexpected(PathError("flock", path, err));
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(dir, fd));
}

util::Result<void> InstanceLock::Serve(std::function<void()> onRaise) {
    if (listenFd_ >= 0) return util::Fail("already serving");
    const std::string path = JoinPath(dir_, kSocketName);
    auto address = socketAddress(path);
    if (!address) return std::unexpected(address.error());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(PathError("socket", path, errno));
    // Holding the lock makes any socket file here a leftover of an earlier holder.
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0 || ::pipe2(wakeFds_, O_CLOEXEC) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return std::unexpected(PathError("listen", path, err));
    }
    listenFd_ = fd;
    try {
        server_ = std::thread([this, onRaise = std::move(onRaise)] { serveLoop(onRaise); });
    } catch (const std::system_error& e) {
        // As a socket that cannot be made: the lock stays held, later starts are not raised.
        for (int& end : wakeFds_) {
            ::close(end);
            end = -1;
        }
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(path.c_str());
        return util::Fail(std::string("serving raise requests: ") + e.what());
    }
    return {};
}

void InstanceLock::serveLoop(const std::function<void()>& onRaise) {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;  // the lock is going away
        int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // A short request from a peer that may stall: never wait on it for long.
        pollfd readable{client, POLLIN, 0};
        char buffer[sizeof(kRaise)] = {};
        ssize_t got = 0;
        if (sameUser(client) && ::poll(&readable, 1, 2000) > 0) got = ::recv(client, buffer, sizeof(buffer) - 1, 0);
        if (got > 0 && std::strcmp(buffer, kRaise) == 0) {
            onRaise();
            (void)::send(client, "ok\n", 3, MSG_NOSIGNAL);
        }
        ::close(client);
    }
}

InstanceLock::~InstanceLock() {
    if (server_.joinable()) {
        (void)!::write(wakeFds_[1], "x", 1);
        server_.join();
    }
    for (int fd : wakeFds_) {
        if (fd >= 0) ::close(fd);
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(JoinPath(dir_, kSocketName).c_str());
    }
    // Last: the next client may only replace the socket once this one is gone.
    if (lockFd_ >= 0) ::close(lockFd_);
}

util::Result<void> AskToRaise(const std::string& dir, std::chrono::milliseconds patience) {
    const std::string path = JoinPath(dir, kSocketName);
    auto address = socketAddress(path);
    if (!address) return std::unexpected(address.error());
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return std::unexpected(PathError("socket", path, errno));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
            if (!sameUser(fd)) {
                ::close(fd);
                return util::Fail("the socket " + path + " belongs to another user");
            }
            bool sent =
                ::send(fd, kRaise, sizeof(kRaise) - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(kRaise) - 1);
            // The answer says the request was taken; a holder that ends meanwhile closes silently.
            pollfd readable{fd, POLLIN, 0};
            char answer[4] = {};
            bool answered = sent && ::poll(&readable, 1, 2000) > 0 && ::recv(fd, answer, 3, 0) == 3;
            ::close(fd);
            if (answered) return {};
            return util::Fail("the running client did not answer on " + path);
        }
        int err = errno;
        ::close(fd);
        // The holder takes the lock before it listens: a start in between finds no listener yet.
        if ((err != ENOENT && err != ECONNREFUSED) || std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(PathError("connect", path, err));
        ::usleep(20 * 1000);
    }
}

}  // namespace xos
