// An HTTP server on a loopback address (127.0.0.1 unless told) for the remote service tests:
// handlers are registered on `http` before Start; `Hang` keeps a request open until the server
// is torn down.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "util/error.h"

namespace remotetest {

class LoopbackServer {
public:
    explicit LoopbackServer(std::string host = "127.0.0.1");
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    void Start();
    std::string URL(const std::string& path) const;
    int Port() const { return port_; }
    // Requests seen so far (every path).
    int Requests() const { return requests_.load(); }

    // Blocks the calling handler until the server is torn down.
    void Hang();

    // Answers GET `path` with `status` and `body`, remembering the access token headers sent.
    void ServeDocument(const std::string& path, int status, std::string body, std::string type = "text/plain");
    struct AccessHeaders {
        std::string id, secret;
    };
    AccessHeaders SeenAccess();

    httplib::Server http;

private:
    std::string host_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::condition_variable released_;
    bool releasing_ = false;
    AccessHeaders seen_;
};

// The services' sealing of a document: Base64, then sealed with `key`.
std::string SealDocument(const std::string& document, const std::string& key);

// A loopback port that nothing listens on (bound once, then released).
int UnusedPort();

// A fresh random 32-byte key as 64 hex digits.
std::string NewKey();

}  // namespace remotetest
