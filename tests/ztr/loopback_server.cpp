/*
 * Runs an httplib server on a background thread for tests and makes the sealed documents, keys and
 * ports they use. The constructor binds the port, so URL works at once; Start then listens in a
 * thread and returns when the server is running. Handlers and the test thread share the recorded
 * headers and the release flag under one mutex, while the request count is atomic.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "util/xencrypt/encoding.h"
#include "util/xencrypt/encrypt.h"

namespace remotetest {

LoopbackServer::LoopbackServer(std::string host) : host_(std::move(host)) {
    port_ = http.bind_to_any_port(host_);
    if (port_ <= 0) throw std::runtime_error("cannot bind " + host_);
    // Runs before routing, so requests for unknown paths count too; Unhandled lets the normal
    // routing go on.
    http.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
        ++requests_;
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

LoopbackServer::~LoopbackServer() {
    {
        // Set under the mutex, so that Hang cannot test the flag and then miss the notification.
        std::lock_guard lock(mutex_);
        releasing_ = true;
    }
    released_.notify_all();
    // Has to follow the release above, because the thread ends only after its running handlers,
    // and one still in Hang would block the join for good. A server that was never started has no
    // thread to join.
    if (thread_.joinable()) {
        http.stop();
        thread_.join();
    }
}

void LoopbackServer::Start() {
    thread_ = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string LoopbackServer::URL(const std::string& path) const {
    return "http://" + host_ + ":" + std::to_string(port_) + path;
}

void LoopbackServer::ServeDocument(const std::string& path, int status, std::string body, std::string type) {
    // The handler runs after this call has returned, so it owns `body` and `type`.
    http.Get(path, [this, status, body = std::move(body), type = std::move(type)](const httplib::Request& req,
                                                                                  httplib::Response& res) {
        {
            std::lock_guard lock(mutex_);
            seen_ = {req.get_header_value("CF-Access-Client-Id"), req.get_header_value("CF-Access-Client-Secret")};
        }
        res.status = status;
        res.set_content(body, type);
    });
}

LoopbackServer::AccessHeaders LoopbackServer::SeenAccess() {
    std::lock_guard lock(mutex_);
    return seen_;
}

void LoopbackServer::Hang() {
    std::unique_lock lock(mutex_);
    // The condition also covers a release that came before the wait.
    released_.wait(lock, [this] { return releasing_; });
}

std::string SealDocument(const std::string& document, const std::string& key) {
    auto sealed = xencrypt::SealString(xencrypt::EncodeBase64(document), key);
    if (!sealed) throw std::runtime_error(sealed.error().message);
    return *sealed;
}

int UnusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one, and getsockname writes it back here.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot bind 127.0.0.1");
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string NewKey() {
    auto key = xencrypt::GenerateKey(32);
    if (!key) throw std::runtime_error(key.error().message);
    return *key;
}

}  // namespace remotetest
