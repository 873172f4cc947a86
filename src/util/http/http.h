// Small HTTP client over libcurl: one request, whole-body or streamed reads, bounded in time.
// TLS verification is always on. Safe to call from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace httpx {

using Headers = std::vector<std::pair<std::string, std::string>>;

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
};

struct Response {
    long status = 0;
    std::string statusText;  // code and reason phrase, e.g. "503 Service Unavailable"
    std::string body;
};

// Sends the request and reads the whole body. A transport failure (refused, timed out,
// TLS, ...) is an error whose text comes from the transport; any HTTP status is a response.
util::Result<Response> Do(const Request& request);

// Like Do, but hands the body to `sink` chunk by chunk instead of keeping it; the sink
// returns false to abort the transfer (reported as an error). Response::body stays empty.
util::Result<Response> Stream(const Request& request, const std::function<bool(std::string_view)>& sink);

// The standard reason phrase of a status code ("Not Found"), or empty.
std::string_view ReasonPhrase(long status);

}  // namespace httpx
