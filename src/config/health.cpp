/*
 * Sends one GET to the collector's health URL and turns every outcome but status 200 into an
 * error, on which initializeSteps leaves out the remote sink.
 */
#include "config/health.h"

#include "util/xlog/request_url.h"

namespace config {

util::Result<void> remoteLogHealthCheck(const std::string& url, const httpx::Headers& headers,
                                        std::chrono::seconds bound) {
    // A URL that fails this check returns before any connection is tried, with an error prefix of
    // its own.
    if (auto valid = xlog::checkRequestUrl(url); !valid)
        return util::Wrap("error creating remote log health check request: ", valid.error());
    httpx::Request request;
    request.method = "GET";
    request.url = url;
    request.headers = headers;
    request.connectTimeout = bound;
    request.totalTimeout = bound;
    request.maxBodyBytes = httpx::kAnswerLimit;  // the status alone is looked at
    auto response = httpx::Do(request);
    if (!response) return util::Wrap("error checking remote log health: ", response.error());
    if (response->status != 200) return util::Fail("error checking remote log health: " + response->statusText);
    return {};
}

}  // namespace config
