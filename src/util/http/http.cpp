#include "util/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "util/xstrings/printable.h"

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

constexpr int kMaxRedirects = 10;

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one request gathers; the counters start again for each redirect followed.
struct Transfer {
    const std::function<bool(std::string_view)>* sink = nullptr;
    std::uint64_t maxBody = 0;
    std::uint64_t received = 0;
    long status = 0;  // of the last status line
    std::string body;
    std::string statusLine;
    bool aborted = false;
    bool tooLarge = false;

    void Restart() {
        received = 0;
        status = 0;
        body.clear();
        statusLine.clear();
    }
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // Counted before anything is kept: an endless body ends here, not in memory or on disk.
    t->received += n;
    if (t->received > t->maxBody) {
        t->tooLarge = true;
        return 0;  // makes curl stop with a write error
    }
    if (t->sink) {
        if (isRedirect(t->status)) return n;  // a redirect's own page is not the body asked for
        if (!(*t->sink)(std::string_view(data, n))) {
            t->aborted = true;
            return 0;
        }
    } else {
        t->body.append(data, n);
    }
    return n;
}

// Keeps the last status line ("HTTP/1.1 200 OK"); 100-continue sends several.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        t->statusLine.assign(line);
        auto space = line.find(' ');
        t->status = space == std::string_view::npos ? 0 : std::atol(t->statusLine.c_str() + space + 1);
    }
    return size * count;
}

std::string statusText(long status, const std::string& statusLine) {
    // "HTTP/1.1 503 Service Unavailable" -> "503 Service Unavailable"; the server's words are
    // bounded and made printable, as they go into messages.
    auto space = statusLine.find(' ');
    if (space != std::string::npos) {
        std::string rest = statusLine.substr(space + 1);
        if (rest.find(' ') != std::string::npos) return xstrings::PrintablePrefix(rest, 100);
    }
    std::string text = std::to_string(status);
    std::string_view reason = ReasonPhrase(status);
    if (!reason.empty()) {
        text += ' ';
        text += reason;
    }
    return text;
}

// Where a redirect leads, or an empty string for a final answer.
struct Outcome {
    Response response;
    std::string location;
};

// Runs one request on `h` without following redirects; `timeoutMs` 0 is no bound. Its options
// are reset afterwards, so the handle keeps no pointer into this call; what it keeps is the
// open connection (and TLS session) for the next request.
util::Result<Outcome> performOnce(CURL* h, const Request& request, Transfer& transfer, long timeoutMs) {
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
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed by perform, which checks each
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (std::string authorities = certificateAuthorityFile(); !authorities.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, authorities.c_str());  // copied by libcurl
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count() * 1000));
    if (timeoutMs > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
    if (request.lowSpeedBytes > 0 && request.lowSpeedTime.count() > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.lowSpeedBytes);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.lowSpeedTime.count()));
    }
    // A declared length past the bound fails before any of the body is read.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));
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
    transfer.maxBody = request.maxBodyBytes;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

    CURLcode rc = curl_easy_perform(h);
    std::string prefix = request.method + " " + request.url + ": ";
    if (transfer.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        return util::Fail(prefix + "response body exceeds " + std::to_string(request.maxBodyBytes) + " bytes");
    if (rc != CURLE_OK) {
        if (transfer.aborted) return util::Fail(prefix + "transfer aborted");
        return util::Fail(prefix + (errbuf[0] ? errbuf : curl_easy_strerror(rc)));
    }
    Outcome outcome;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &outcome.response.status);
    outcome.response.statusText = statusText(outcome.response.status, transfer.statusLine);
    outcome.response.body = std::move(transfer.body);
    char* location = nullptr;
    if (isRedirect(outcome.response.status) && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location != nullptr)
        outcome.location = location;
    return outcome;
}

// Scheme, host and port of a URL, lower-cased, the port filled in from the scheme.
struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> originOf(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    Origin origin;
    std::pair<CURLUPart, std::string*> parts[] = {
        {CURLUPART_SCHEME, &origin.scheme}, {CURLUPART_HOST, &origin.host}, {CURLUPART_PORT, &origin.port}};
    for (auto [part, out] : parts) {
        char* text = nullptr;
        if (curl_url_get(parsed.get(), part, &text, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) != CURLUE_OK)
            return std::nullopt;
        out->assign(text);
        curl_free(text);
        for (char& c : *out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return origin;
}

// Whether `request` may go on at `location`: never from https to anything else, never off its
// origin while it carries headers of its own (access tokens, collector keys).
util::Result<void> checkRedirect(const Request& request, const std::string& location) {
    std::string prefix = request.method + " " + request.url + ": redirected ";
    std::string where = "(" + xstrings::PrintablePrefix(location, 200) + "), not followed";
    auto from = originOf(request.url);
    auto to = originOf(location);
    if (!from || !to || (to->scheme != "http" && to->scheme != "https"))
        return util::Fail(prefix + "to an address that is not http or https " + where);
    if (from->scheme == "https" && to->scheme != "https") return util::Fail(prefix + "from https to http " + where);
    if (!request.headers.empty() && *from != *to) return util::Fail(prefix + "to another host " + where);
    return {};
}

// Runs the request and the redirects it may follow, all within the request's total bound.
util::Result<Response> perform(CURL* h, const Request& request, Transfer& transfer) {
    if (!h) return util::Fail("unable to create HTTP request");
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + request.totalTimeout;
    Request hop = request;
    for (int redirects = 0;; ++redirects) {
        long timeoutMs = 0;
        if (request.totalTimeout.count() > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeoutMs = std::max<long>(1, static_cast<long>(left));
        }
        transfer.Restart();
        auto outcome = performOnce(h, hop, transfer, timeoutMs);
        if (!outcome) return std::unexpected(outcome.error());
        if (outcome->location.empty()) return std::move(outcome->response);
        if (redirects == kMaxRedirects)
            return util::Fail(request.method + " " + request.url + ": more than " + std::to_string(kMaxRedirects) +
                              " redirects, not followed");
        if (auto allowed = checkRedirect(request, outcome->location); !allowed) return std::unexpected(allowed.error());
        // As browsers do: 303 asks for a GET, and 301/302 turn a POST into one.
        long status = outcome->response.status;
        if (status == 303 || ((status == 301 || status == 302) && hop.method == "POST")) {
            hop.method = "GET";
            hop.body.clear();
        }
        hop.url = std::move(outcome->location);
    }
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
