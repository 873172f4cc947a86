#include "xlog/collector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testcollector {

namespace {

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
    return "<absent>";
}

FakeCollector::FakeCollector() : FakeCollector(0) {}

FakeCollector::FakeCollector(int port) {
    server_.set_keep_alive_max_count(1);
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
    if (port_ <= 0) throw std::runtime_error("collector bind failed");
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
    for (auto& r : Requests()) {
        if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
}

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
