// Certificates for the HTTPS tests, made at run time: a certificate authority (EC P-256 key and
// self-signed certificate) that issues server certificates, all written as PEM files into a
// directory the caller owns; and an HTTPS server on 127.0.0.1 presenting one of them. The server
// runs on a thread of its own from Start until it is destroyed.
#pragma once

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httpstest {

struct KeyPair {
    std::string certificatePath;
    std::string keyPath;
};

// What a server certificate says about itself.
struct Subject {
    std::string altNames = "IP:127.0.0.1,DNS:localhost";
    long validFromDays = -1;  // relative to now
    long validToDays = 30;
};

class Authority {
public:
    // Makes the authority's key and certificate in `dir` as "<name>-ca.pem" and "<name>-ca.key".
    // Throws when OpenSSL fails (a test set-up error).
    Authority(const std::filesystem::path& dir, const std::string& name);
    ~Authority();
    Authority(const Authority&) = delete;
    Authority& operator=(const Authority&) = delete;

    // The PEM file a client trusts to trust this authority.
    const std::string& CertificatePath() const { return files_.certificatePath; }

    // A server key and certificate signed by this authority, as "<name>.pem" and "<name>.key".
    KeyPair Issue(const std::string& name, const Subject& subject = {}) const;

private:
    struct Keys;
    std::filesystem::path dir_;
    std::unique_ptr<Keys> keys_;
    KeyPair files_;
};

// An HTTPS server on 127.0.0.1 with an ephemeral port; handlers are registered on `https`
// before Start. Counts the requests that reached a handler and the connections (client ports)
// they came on.
class TlsServer {
public:
    explicit TlsServer(const KeyPair& keys);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    void Start();
    std::string URL(const std::string& path) const;
    int Requests() const { return requests_.load(); }
    // The client port of each request, in arrival order.
    std::vector<int> ClientPorts() const;

    httplib::SSLServer https;

private:
    int port_ = 0;
    std::thread thread_;
    std::atomic<int> requests_{0};
    mutable std::mutex mutex_;
    std::vector<int> clientPorts_;
};

}  // namespace httpstest
