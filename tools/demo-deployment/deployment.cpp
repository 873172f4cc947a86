/*
 * Serves sealed documents, a packed program and an event collector from one HTTP server on
 * loopback. Start binds the port first, because the address goes into the release document, then
 * packs, seals, registers the handlers and starts the listening thread. The handlers answer from
 * copies made at that point and pass what they receive to record, which appends to files or
 * prints. Stop ends the listening loop and joins the thread; the destructor calls it too.
 */
#include "deployment.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tar_gz.h"
#include "util/xencrypt/encoding.h"
#include "util/xencrypt/encrypt.h"

namespace demo {

namespace {

constexpr const char* kForbiddenPage =
    "<!DOCTYPE html>\n<html><head><title>Forbidden</title></head>\n"
    "<body><h1>Forbidden</h1><p>You don't have permission to view this site.</p></body></html>\n";

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty, since that would match at every position and the
// loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The services' sealing: Base64 of the document, sealed with the key.
util::Result<std::string> seal(const std::string& document, const std::string& key) {
    return xencrypt::SealString(xencrypt::EncodeBase64(document), key);
}

bool hasAccess(const httplib::Request& request, const Keys& keys) {
    // The check is off only when both values are empty; with one of them set, both headers are
    // compared.
    if (keys.serviceId.empty() && keys.serviceSecret.empty()) return true;
    return request.get_header_value("CF-Access-Client-Id") == keys.serviceId &&
           request.get_header_value("CF-Access-Client-Secret") == keys.serviceSecret;
}

void forbid(httplib::Response& response) {
    response.status = 403;
    response.set_content(kForbiddenPage, "text/html");
}

}  // namespace

Deployment::Deployment() : server_(std::make_unique<httplib::Server>()) {}

Deployment::~Deployment() { Stop(); }

void Deployment::record(const std::string& file, const std::string& line) {
    // The HTTP server runs its handlers on several threads, so the lock keeps lines from mixing.
    std::lock_guard lock(recordMutex_);
    if (stateDir_.empty()) {
        std::printf("%s: %s\n", file.c_str(), line.c_str());
        // Without the flush, a reader behind a pipe would see the lines late, in blocks.
        std::fflush(stdout);
        return;
    }
    // The file is opened anew for each line and created when missing, so it may be moved away
    // between two records.
    std::ofstream out(std::filesystem::path(stateDir_) / file, std::ios::app | std::ios::binary);
    out << line << '\n';
}

util::Result<Published> Deployment::Start(const Settings& settings, int port) {
    if (!settings.stateDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(settings.stateDir, ec);
        if (ec) return util::Fail("state directory " + settings.stateDir + ": " + ec.message());
    }
    // Set before the serving thread exists, since record reads it from the handlers.
    stateDir_ = settings.stateDir;

    // The library's default shares the port with any other listener (SO_REUSEPORT), so a second
    // deployment started on a taken port would "work" and split the requests with the first.
    server_->set_socket_options([](socket_t sock) {
        int on = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });
    Published published;
    // For port 0 the library picks the port and returns it, or a negative number on failure. A
    // given port is taken over as it is and bound in the condition below.
    published.port = port == 0 ? server_->bind_to_any_port("127.0.0.1") : port;
    if (published.port <= 0 || (port != 0 && !server_->bind_to_port("127.0.0.1", port)))
        return util::Fail("cannot listen on 127.0.0.1:" + std::to_string(port) +
                          ": the port is taken (is another deployment running?)");
    published.baseURL = "http://127.0.0.1:" + std::to_string(published.port);
    published.ztrURL = published.baseURL + "/ztr/";
    published.ugsURL = published.baseURL + "/ugs/";
    published.downloadURL = published.baseURL + "/download";
    published.archiveURL = published.baseURL + "/downloads/cloudflared.tar.gz";
    published.healthURL = published.baseURL + "/services/collector/health";
    published.collectorURL = published.baseURL + "/services/collector/raw";

    auto archive = PackTarGz({{"cloudflared", settings.tunnelProgram, 0755, ""}});
    if (!archive) return std::unexpected(archive.error());
    // The digest covers the executable itself, not the archive around it, so a client has to
    // unpack before comparing.
    published.tunnelSha256 = Sha256Hex(settings.tunnelProgram);
    published.releaseYaml = replaceAll(replaceAll(settings.releaseTemplate, "{{BASE_URL}}", published.baseURL),
                                       "{{SHA256}}", published.tunnelSha256);

    // Both documents are sealed once, so each request gets the same bytes and a changed template
    // needs a new start.
    auto sealedRelease = seal(published.releaseYaml, settings.keys.ztr);
    if (!sealedRelease) return util::Wrap("sealing the release information: ", sealedRelease.error());
    auto sealedGroups = seal(settings.groupsJson, settings.keys.ugs);
    if (!sealedGroups) return util::Wrap("sealing the group selection document: ", sealedGroups.error());

    // The handlers outlive this call while the settings belong to the caller, so they capture
    // copies of the keys and bodies.
    Keys keys = settings.keys;
    auto& server = *server_;
    server.Get("/ztr/", [keys, body = *sealedRelease](const httplib::Request& req, httplib::Response& res) {
        if (!hasAccess(req, keys)) return forbid(res);
        res.set_content(body + "\n", "text/plain");
    });
    server.Get("/ugs/", [keys, body = *sealedGroups](const httplib::Request& req, httplib::Response& res) {
        if (!hasAccess(req, keys)) return forbid(res);
        res.set_content(body, "text/plain");
    });
    // Neither the archive nor the download page asks for the access headers.
    server.Get("/downloads/cloudflared.tar.gz", [body = *archive](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/gzip");
    });
    server.Get("/download", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            "<!DOCTYPE html>\n<html><body><h1>Orvane ZTNA downloads</h1>"
            "<p>This is the demo deployment's download page.</p></body></html>\n",
            "text/html");
    });
    server.Get("/services/collector/health", [this, keys](const httplib::Request& req, httplib::Response& res) {
        if (!hasAccess(req, keys)) return forbid(res);
        // Checked after the access headers: a request that fails both gets 403, and 401 means that
        // only the authorization was wrong.
        if (req.get_header_value("Authorization") != keys.collectorAuth) {
            res.status = 401;
            res.set_content(R"({"text":"Invalid authorization"})", "application/json");
            return;
        }
        record("health.log", "healthy");
        res.set_content(R"({"text":"healthy"})", "application/json");
    });
    server.Post("/services/collector/raw", [this, keys](const httplib::Request& req, httplib::Response& res) {
        if (!hasAccess(req, keys)) return forbid(res);
        if (req.get_header_value("Authorization") != keys.collectorAuth) {
            res.status = 401;
            res.set_content(R"({"text":"Invalid authorization"})", "application/json");
            return;
        }
        // record adds its own newline, so trailing ones are removed to avoid blank lines: "{}\r\n"
        // is stored as "{}" on one line.
        std::string body = req.body;
        while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
        // A plain byte search, not JSON parsing. A space after the colon, as in "level": "pulse",
        // sends the body to events.jsonl, and a body with several events goes to one file as a
        // whole.
        bool pulse = body.find(R"("level":"pulse")") != std::string::npos;
        record(pulse ? "pulses.jsonl" : "events.jsonl", body);
        res.set_content(R"({"text":"Success"})", "application/json");
    });
    // Runs for refused requests as well, so requests.log also shows the 403 and 401 answers.
    server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        record("requests.log", req.method + " " + req.path + " " + std::to_string(res.status));
    });

    // This call blocks until stop is called, hence the thread. The reference stays valid because
    // server_ lives until after the destructor has joined.
    thread_ = std::thread([&server] { server.listen_after_bind(); });
    // The socket already accepts connections; wait for the loop so that Stop can end it.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return published;
}

// The order matters: join would wait forever if the loop had not been told to end. A second call,
// or one without a successful Start, finds no thread to join.
void Deployment::Stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

// The values are joined unquoted, so they must not contain spaces. The collector's authorization
// is not among these flags.
std::string GuiFlags(const Keys& keys, const Published& published) {
    return "--ztr " + keys.ztr + " --ugs-url " + published.ugsURL + " --ugs-key " + keys.ugs + " --cloudflare-id " +
           keys.serviceId + " --cloudflare-secret " + keys.serviceSecret;
}

}  // namespace demo
