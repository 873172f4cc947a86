#include "util/http/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

namespace httpx {

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::mutex authorityMutex;
std::string authorityFile;  // empty: libcurl's default, the system's store

std::string certificateAuthorityFile() {
    std::lock_guard lock(authorityMutex);
    return authorityFile;
}

struct Transfer {
    const std::function<bool(std::string_view)>* sink = nullptr;
    std::string body;
    std::string statusLine;
    bool aborted = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->sink) {
        if (!(*t->sink)(std::string_view(data, n))) {
            t->aborted = true;
            return 0;  // makes curl stop with a write error
        }
    } else {
        t->body.append(data, n);
    }
    return n;
}

// Keeps the last status line ("HTTP/1.1 200 OK"); redirects and 100-continue send several.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        t->statusLine.assign(line);
    }
    return size * count;
}

std::string statusText(long status, const std::string& statusLine) {
    // "HTTP/1.1 503 Service Unavailable" -> "503 Service Unavailable"
    auto space = statusLine.find(' ');
    if (space != std::string::npos) {
        std::string rest = statusLine.substr(space + 1);
        if (rest.find(' ') != std::string::npos) return rest;
    }
    std::string text = std::to_string(status);
    std::string_view reason = ReasonPhrase(status);
    if (!reason.empty()) {
        text += ' ';
        text += reason;
    }
    return text;
}

// Runs one request on `h`. Its options are reset afterwards, so the handle keeps no pointer
// into this call; what it keeps is the open connection (and TLS session) for the next request.
util::Result<Response> perform(CURL* h, const Request& request, Transfer& transfer) {
    if (!h) return util::Fail("unable to create HTTP request");
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        if (value.empty()) line = name + ";";  // curl's form for a header with an empty value
        headers = curl_slist_append(headers, line.c_str());
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerGuard(headers, curl_slist_free_all);
    std::unique_ptr<CURL, decltype(&curl_easy_reset)> resetGuard(h, curl_easy_reset);  // runs first

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (std::string authorities = certificateAuthorityFile(); !authorities.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, authorities.c_str());  // copied by libcurl
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never downgrades an https request: the access token headers ride along.
    bool secure = request.url.starts_with("https://") || request.url.starts_with("HTTPS://");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count() * 1000));
    if (request.totalTimeout.count() > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout.count() * 1000));
    if (request.lowSpeedBytes > 0 && request.lowSpeedTime.count() > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.lowSpeedBytes);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.lowSpeedTime.count()));
    }
    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty()) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        std::string text = request.method + " " + request.url + ": ";
        text += errbuf[0] ? errbuf : curl_easy_strerror(rc);
        if (transfer.aborted) text = request.method + " " + request.url + ": transfer aborted";
        return util::Fail(std::move(text));
    }
    Response response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.statusText = statusText(response.status, transfer.statusLine);
    response.body = std::move(transfer.body);
    return response;
}

}  // namespace

void SetCertificateAuthorityFile(std::string path) {
    std::lock_guard lock(authorityMutex);
    authorityFile = std::move(path);
}

Client::Client() {
    globalInit();
    handle_ = curl_easy_init();
}

Client::~Client() {
    if (handle_) curl_easy_cleanup(handle_);
}

util::Result<Response> Client::Do(const Request& request) {
    Transfer transfer;
    return perform(handle_, request, transfer);
}

util::Result<Response> Client::Stream(const Request& request, const std::function<bool(std::string_view)>& sink) {
    Transfer transfer;
    transfer.sink = &sink;
    return perform(handle_, request, transfer);
}

util::Result<Response> Do(const Request& request) { return Client().Do(request); }

util::Result<Response> Stream(const Request& request, const std::function<bool(std::string_view)>& sink) {
    return Client().Stream(request, sink);
}

std::string_view ReasonPhrase(long status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return {};
    }
}

}  // namespace httpx
