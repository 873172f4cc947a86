// Small HTTP client over libcurl: whole-body or streamed reads, bounded in time and size. TLS
// verification is always on. Redirects are followed within the request's origin (scheme, host,
// port); one that leaves it is refused when the request carries headers of its own (they would
// go along to the other host), and an https request is never continued over plain http. Do and Stream are safe from any thread, each on a connection of
// its own; a Client keeps its connection open from one request to the next and belongs to one
// thread at a time. A Client's connection ends with the Client.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace httpx {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Body bounds suited to what is asked for: a document (release information, group selection)
// and the collector's short answers. The tunnel program archive has a bound of its own.
inline constexpr std::uint64_t kDocumentLimit = std::uint64_t{4} << 20;
inline constexpr std::uint64_t kAnswerLimit = std::uint64_t{16} << 10;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    std::chrono::seconds connectTimeout{10};
    std::chrono::seconds totalTimeout{0};  // 0: no bound on the whole request
    // Abort when fewer than lowSpeedBytes per second arrive for lowSpeedTime (0: off).
    long lowSpeedBytes = 0;
    std::chrono::seconds lowSpeedTime{0};
    // More body than this ends the transfer as soon as it arrives (a streamed one too), and the
    // request fails with "... response body exceeds <n> bytes".
    std::uint64_t maxBodyBytes = kDocumentLimit;
};

struct Response {
    long status = 0;
    std::string statusText;  // code and reason phrase, e.g. "503 Service Unavailable", printable
    std::string body;
};

// Process-wide: the PEM file of the certificate authorities TLS servers are checked against,
// for requests that start after the call. Empty (the default) is the system's store. The client
// itself never sets it; tests point it at an authority of their own.
void SetCertificateAuthorityFile(std::string path);

// A connection kept for a sender of many small requests (a log sink, the heartbeat): the
// requests go over one connection (one TLS handshake) while the server keeps it open, and a
// connection the server has closed is replaced by a new one. Each request keeps its own bounds.
class Client {
public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    util::Result<Response> Do(const Request& request);
    util::Result<Response> Stream(const Request& request, const std::function<bool(std::string_view)>& sink);

private:
    void* handle_ = nullptr;  // the libcurl easy handle; null when it could not be made
};

// Sends the request and reads the whole body. A transport failure (refused, timed out,
// TLS, ...) is an error whose text comes from the transport; any HTTP status is a response.
util::Result<Response> Do(const Request& request);

// Like Do, but hands the body to `sink` chunk by chunk instead of keeping it; the sink
// returns false to abort the transfer (reported as an error). Response::body stays empty; the
// page of a redirect answer (301, 302, 303, 307, 308) never reaches the sink.
util::Result<Response> Stream(const Request& request, const std::function<bool(std::string_view)>& sink);

// The standard reason phrase of a status code ("Not Found"), or empty.
std::string_view ReasonPhrase(long status);

}  // namespace httpx
