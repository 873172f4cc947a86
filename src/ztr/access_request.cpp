/*
 * Has libcurl's URL parser check the address, then fills in a GET request with the service token
 * headers; nothing is sent here.
 */
#include "ztr/access_request.h"

#include <curl/curl.h>

#include <memory>

#include "build/settings.h"

namespace ztr {

util::Result<httpx::Request> NewAccessRequest(const std::string& url, std::chrono::seconds totalTimeout) {
    // The handle serves only as a check; the request gets the caller's URL text unchanged.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed) return util::Fail("out of memory");
    // With no flags set, a URL without a scheme, such as "host/path", is refused rather than
    // completed.
    CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
    if (rc != CURLUE_OK) return util::Fail(std::string("parse \"") + url + "\": " + curl_url_strerror(rc));

    httpx::Request request;
    request.method = "GET";
    request.url = url;
    request.headers = {
        {"CF-Access-Client-Id", build::CLOUDFLARE_SERVICE_ID},
        {"CF-Access-Client-Secret", build::CLOUDFLARE_SERVICE_KEY},
    };
    request.totalTimeout = totalTimeout;
    return request;
}

}  // namespace ztr
