// Loopback stand-ins for the remote event collector: a recording HTTP collector, a port that
// refuses connections, and a listener that accepts connections and never answers.
#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testcollector {

struct Recorded {
    std::string method;
    std::string path;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order

    // The value of the first header with this name (case-insensitive), or "<absent>".
    std::string Header(const std::string& name) const;
};

// An event collector on 127.0.0.1 with an ephemeral port: health probes on
// /services/collector/health, events and pulses on /services/collector/raw. Records every request.
class FakeCollector {
public:
    FakeCollector();
    // On a given loopback port, e.g. one a client was already told about.
    explicit FakeCollector(int port);
    ~FakeCollector();

    std::string Url(const std::string& path) const;
    std::string HealthUrl() const { return Url("/services/collector/health"); }
    std::string RawUrl() const { return Url("/services/collector/raw"); }

    void SetHealthStatus(int status);
    void SetRawStatus(int status);

    std::vector<Recorded> Requests() const;
    // The requests with this method and path, in arrival order.
    std::vector<Recorded> Requests(const std::string& method, const std::string& path) const;
    std::vector<Recorded> RawPosts() const { return Requests("POST", "/services/collector/raw"); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<Recorded> requests_;
    int healthStatus_ = 200;
    int rawStatus_ = 200;
};

// An event collector on 127.0.0.1 that, as a real one, keeps a connection open from one request
// to the next, and tells the connections apart: every request is answered 200 and recorded with
// the number of the connection it came on (1, 2, ... in accept order). One thread accepts, one
// per connection serves; the destructor closes everything and joins them.
class KeepAliveCollector {
public:
    KeepAliveCollector();
    ~KeepAliveCollector();
    KeepAliveCollector(const KeepAliveCollector&) = delete;
    KeepAliveCollector& operator=(const KeepAliveCollector&) = delete;

    std::string Url(const std::string& path) const;
    std::string RawUrl() const { return Url("/services/collector/raw"); }

    struct Request {
        int connection = 0;
        std::string method, path, contentType, body;
    };
    std::vector<Request> Requests() const;
    // Connections accepted so far.
    int Connections() const;
    // Closes the open connections from the server's side, as a collector or a load balancer does
    // with idle ones; returns once they are closed.
    void DropConnections();

private:
    void acceptLoop();
    void serve(int fd, int connection);

    struct Open {
        int fd;
        std::thread thread;
    };
    int listenFd_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<Open> open_;
    std::vector<Request> requests_;
    int connections_ = 0;
};

// A loopback port nobody listens on (bound once, then closed).
int ClosedPort();

// A loopback listener whose backlog completes connections that are never accepted nor
// answered: a collector that hangs.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    int port() const { return port_; }
    std::string Url(const std::string& path) const;

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace testcollector
