// A GET request to one of the deployment's protected services, carrying the access service
// token. The token's values are secrets: they go into headers only, never into an error
// text or a log event.
#pragma once

#include <chrono>
#include <string>

#include "util/error.h"
#include "util/http/http.h"

namespace ztr {

// Checks that `url` can be sent at all and builds the request with the headers
// "CF-Access-Client-Id" (CLOUDFLARE_SERVICE_ID) and "CF-Access-Client-Secret"
// (CLOUDFLARE_SERVICE_KEY), bounded by `totalTimeout`. The error is the URL parser's text.
util::Result<httpx::Request> NewAccessRequest(const std::string& url, std::chrono::seconds totalTimeout);

}  // namespace ztr
