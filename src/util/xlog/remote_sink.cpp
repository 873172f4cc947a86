/*
 * Posts log lines to a collector over HTTP, one request per Write call. The URL is checked first,
 * then the configured headers and timeouts are copied into a request that the client sends.
 */
#include "util/xlog/logger.h"
#include "util/xlog/request_url.h"
#include "util/xlog/sinks.h"

namespace xlog {

util::Result<void> checkRequestUrl(std::string_view url) {
    // Read as unsigned char so that bytes from 0x80 up do not turn negative and match the < 0x20
    // test.
    for (unsigned char c : url) {
        if (c < 0x20 || c == 0x7f) {
            // Encoding the URL as a JSON string escapes the control character, so the error text
            // does not carry it raw.
            std::string text = "parse ";
            AppendJsonString(text, url);
            text += ": invalid control character in URL";
            return util::Fail(std::move(text));
        }
    }
    return {};
}

util::Result<size_t> RemoteConfig::Write(std::string_view bytes) const {
    httpx::Client client;
    return Write(client, bytes);
}

// One POST per event line. The response, whatever its status, counts as sent.
util::Result<size_t> RemoteConfig::Write(httpx::Client& client, std::string_view bytes) const {
    if (auto valid = checkRequestUrl(Url); !valid) return std::unexpected(valid.error());
    httpx::Request request;
    request.method = "POST";
    request.url = Url;
    request.headers = Headers;
    request.headers.emplace_back("Content-Type", "application/json");
    request.body.assign(bytes);
    request.connectTimeout = HttpClient.connectTimeout;
    request.totalTimeout = HttpClient.totalTimeout;
    request.maxBodyBytes = httpx::kAnswerLimit;
    auto response = client.Do(request);
    if (!response) return std::unexpected(response.error());
    return bytes.size();
}

}  // namespace xlog
