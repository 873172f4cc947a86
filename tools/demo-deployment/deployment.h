// The local stand-in of the deployment's services, on one loopback HTTP server:
//   GET  /ztr/                          sealed release information
//   GET  /ugs/                          sealed group selection document
//   GET  /downloads/cloudflared.tar.gz  the tunnel program (member "cloudflared")
//   GET  /download                      the client download page
//   GET  /services/collector/health     collector health
//   POST /services/collector/raw        raw events and pulses, recorded
// The two documents and the collector require the access service token headers (a 403 HTML
// page otherwise, as the access gateway answers); the collector also its Authorization.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "util/error.h"

namespace httplib {
class Server;
}

namespace demo {

struct Keys {
    std::string ztr;            // opens the release information (64 hex digits)
    std::string ugs;            // opens the group selection document (64 hex digits)
    std::string serviceId;      // "CF-Access-Client-Id"
    std::string serviceSecret;  // "CF-Access-Client-Secret"
    std::string collectorAuth;  // the collector's whole "Authorization" value
};

struct Settings {
    Keys keys;
    // Release information in YAML; "{{BASE_URL}}" and "{{SHA256}}" are replaced by the
    // server's address and the packed tunnel program's digest.
    std::string releaseTemplate;
    std::string groupsJson;
    std::string tunnelProgram;  // bytes of the executable packed as "cloudflared"
    std::string stateDir;       // where recordings go; empty: standard output only
};

// What the server publishes once it runs.
struct Published {
    int port = 0;
    std::string baseURL;  // "http://127.0.0.1:<port>"
    std::string ztrURL, ugsURL, downloadURL, archiveURL, healthURL, collectorURL;
    std::string tunnelSha256;  // of the executable, as the release information names it
    std::string releaseYaml;   // the plain document served sealed
};

class Deployment {
public:
    Deployment();
    ~Deployment();
    Deployment(const Deployment&) = delete;
    Deployment& operator=(const Deployment&) = delete;

    // Binds 127.0.0.1:<port> (0: any free port), seals the documents, packs the archive and
    // serves on a background thread.
    util::Result<Published> Start(const Settings& settings, int port);
    void Stop();

private:
    void record(const std::string& file, const std::string& line);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::mutex recordMutex_;
    std::string stateDir_;
};

// The lines that point a client at the deployment ("--ztr ... --cloudflare-secret ...").
std::string GuiFlags(const Keys& keys, const Published& published);

}  // namespace demo
