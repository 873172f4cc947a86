/*
 * Implements loopback servers that tests point a client at and then question about what arrived.
 * FakeCollector leaves HTTP to httplib, and its handlers store each request before answering with
 * the status currently set. KeepAliveCollector works on raw sockets instead: an accept thread
 * numbers each connection and starts a thread that parses requests, answers and records them. In
 * both, a mutex guards what the server threads share with the test, and readers get copies.
 * ClosedPort and SilentListener need no thread, as the kernel alone gives the behaviour wanted.
 */
#include "xlog/collector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>

namespace testcollector {

namespace {

// Binding to port 0 lets the kernel pick a free port, which getsockname then reads back into
// `port`. The socket is not listening yet, and the caller must close the returned descriptor.
int bindLoopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind failed");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

std::string Recorded::Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    // A marker rather than an empty string, so that a missing header differs from one sent without
    // a value.
    return "<absent>";
}

FakeCollector::FakeCollector() : FakeCollector(0) {}

FakeCollector::FakeCollector(int port) {
    // One request per connection, so no idle keep-alive connection occupies a server thread.
    server_.set_keep_alive_max_count(1);
    // The lock ends with this lambda. The handlers lock the same non-recursive mutex afterwards
    // and would deadlock if it were still held.
    auto record = [this](const httplib::Request& req) {
        Recorded r{req.method, req.path, req.body, {}};
        for (const auto& [key, value] : req.headers) r.headers.emplace_back(key, value);
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(r));
    };
    server_.Get("/services/collector/health", [this, record](const httplib::Request& req, httplib::Response& res) {
        record(req);
        std::lock_guard lock(mutex_);
        res.status = healthStatus_;
        // A 204 response must not carry a body.
        if (healthStatus_ != 204) res.set_content("{\"text\":\"HEC is healthy\",\"code\":17}", "application/json");
    });
    server_.Post("/services/collector/raw", [this, record](const httplib::Request& req, httplib::Response& res) {
        record(req);
        std::lock_guard lock(mutex_);
        res.status = rawStatus_;
        res.set_content("{\"text\":\"Success\",\"code\":0}", "application/json");
    });
    if (port == 0) {
        port_ = server_.bind_to_any_port("127.0.0.1");
    } else if (server_.bind_to_port("127.0.0.1", port)) {
        port_ = port;
    }
    // Catches both failures: bind_to_any_port returns a negative number, and a refused
    // bind_to_port leaves port_ at 0.
    if (port_ <= 0) throw std::runtime_error("collector bind failed");
    // The port is bound before the thread starts, so Url is valid from then on. Waiting for the
    // running state matters to the destructor, whose stop() is meant for a running server and
    // whose join needs the loop to end.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
}

FakeCollector::~FakeCollector() {
    server_.stop();
    thread_.join();
}

std::string FakeCollector::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void FakeCollector::SetHealthStatus(int status) {
    std::lock_guard lock(mutex_);
    healthStatus_ = status;
}

void FakeCollector::SetRawStatus(int status) {
    std::lock_guard lock(mutex_);
    rawStatus_ = status;
}

std::vector<Recorded> FakeCollector::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<Recorded> FakeCollector::Requests(const std::string& method, const std::string& path) const {
    std::vector<Recorded> out;
    // Filters a snapshot from the other overload, which takes the lock itself, so this method must
    // not hold it.
    for (auto& r : Requests()) {
        if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
}

KeepAliveCollector::KeepAliveCollector() {
    listenFd_ = bindLoopback(port_);
    if (::listen(listenFd_, 64) != 0) throw std::runtime_error("listen failed");
    acceptor_ = std::thread([this] { acceptLoop(); });
}

KeepAliveCollector::~KeepAliveCollector() {
    ::shutdown(listenFd_, SHUT_RDWR);  // ends the blocked accept
    // The descriptor is closed after the join, so its number cannot be reused while the thread
    // still accepts on it. Connections are dropped last, when no new one can be added.
    acceptor_.join();
    ::close(listenFd_);
    DropConnections();
}

std::string KeepAliveCollector::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<KeepAliveCollector::Request> KeepAliveCollector::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int KeepAliveCollector::Connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

void KeepAliveCollector::DropConnections() {
    // The list is swapped out under the lock but joined without it, because a serving thread may
    // need the mutex to record its request. Each descriptor stays open until its thread has ended.
    // The count of accepted connections is not reset.
    std::vector<Open> open;
    {
        std::lock_guard lock(mutex_);
        open.swap(open_);
    }
    for (auto& connection : open) {
        ::shutdown(connection.fd, SHUT_RDWR);
        connection.thread.join();
        ::close(connection.fd);
    }
}

void KeepAliveCollector::acceptLoop() {
    for (;;) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted call or a connection aborted while queued does not end the loop;
            // other errors do, including the one caused by the destructor's shutdown.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // Held over both steps, so a test cannot see the count raised while the connection is
        // still missing from the list that DropConnections empties.
        std::lock_guard lock(mutex_);
        int number = ++connections_;
        open_.push_back(Open{fd, std::thread([this, fd, number] { serve(fd, number); })});
    }
}

// Reads requests (Content-Length bodies) and answers each until the peer closes or the
// connection is shut down.
void KeepAliveCollector::serve(int fd, int connection) {
    // The fixed Content-Length must match the body, 27 bytes here, or the client would misjudge
    // where the next answer starts.
    static constexpr std::string_view kResponse =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 27\r\n\r\n"
        "{\"text\":\"Success\",\"code\":0}";
    std::string buffer;
    // Returns false both when the peer has closed and on an error; either way the serving thread
    // ends.
    auto fill = [&] {
        char chunk[4096];
        ssize_t n;
        do n = ::recv(fd, chunk, sizeof chunk, 0);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
        return true;
    };
    // `buffer` outlives each round, so bytes read beyond one request become the start of the next.
    for (;;) {
        size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) return;
        }
        std::string head = buffer.substr(0, end);
        buffer.erase(0, end + 4);
        Request request;
        request.connection = connection;
        size_t lineEnd = head.find("\r\n");
        std::string requestLine = head.substr(0, lineEnd);
        size_t space = requestLine.find(' ');
        request.method = requestLine.substr(0, space);
        // For "POST /services/collector/raw HTTP/1.1" the spaces are at 4 and 28, so the path is
        // the 23 characters from 5.
        request.path = requestLine.substr(space + 1, requestLine.find(' ', space + 1) - space - 1);
        size_t length = 0;
        // `at` stands on the line break before a header, hence the +2. The head was cut before its
        // final break, so the last header has no `next` and runs to the end.
        for (size_t at = lineEnd; at != std::string::npos && at < head.size();) {
            size_t next = head.find("\r\n", at + 2);
            std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
            // Advances before the colon check, otherwise a line without a colon would be read
            // forever.
            at = next;
            size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            size_t valueAt = line.find_first_not_of(' ', colon + 1);
            std::string value = valueAt == std::string::npos ? std::string() : line.substr(valueAt);
            if (::strcasecmp(name.c_str(), "Content-Length") == 0) length = std::stoul(value);
            if (::strcasecmp(name.c_str(), "Content-Type") == 0) request.contentType = value;
        }
        // The body may come in several pieces; without a Content-Length header the length stays 0
        // and nothing is awaited.
        while (buffer.size() < length) {
            if (!fill()) return;
        }
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);
        // Answered before it is recorded: a test that saw the request may drop the connection
        // without cutting the answer short.
        bool answered =
            ::send(fd, kResponse.data(), kResponse.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kResponse.size());
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(request));
        }
        if (!answered) return;
    }
}

// Nothing reserves the port after the return, so the kernel may give it out again later.
int ClosedPort() {
    int port = 0;
    int fd = bindLoopback(port);
    ::close(fd);
    return port;
}

SilentListener::SilentListener() {
    fd_ = bindLoopback(port_);
    if (::listen(fd_, 64) != 0) throw std::runtime_error("listen failed");
}

SilentListener::~SilentListener() { ::close(fd_); }

std::string SilentListener::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace testcollector
