/*
 * Downloads the sealed document into memory, deciphers it and hands the plain text to
 * ParseUrlGroupSelection. Each stage runs only if the one before succeeded, and its error gets a
 * prefix telling which stage failed.
 */
#include "util/http/http.h"
#include "util/xencrypt/encrypt.h"
#include "ugs/ugs.h"
#include "ztr/access_request.h"

namespace ugs {

util::Result<UrlGroupSelection> FetchandDecode(const std::string& url, const std::string& key,
                                               std::chrono::seconds timeout) {
    // Checked first, so an empty key causes no network traffic.
    if (key.empty()) return util::Fail("provided  empty key string");

    auto request = ztr::NewAccessRequest(url, timeout);
    if (!request) return util::Wrap("error creating request; ", request.error());

    // Has to be set before Stream runs, as the whole body is gathered in memory.
    request->maxBodyBytes = httpx::kDocumentLimit;

    // A failure after part of the body arrived is a failed read; before that, a failed fetch.
    std::string body;
    bool bodyStarted = false;
    auto response = httpx::Stream(*request, [&](std::string_view chunk) {
        bodyStarted = true;
        body.append(chunk);
        return true;
    });
    if (!response) {
        if (bodyStarted) return util::Wrap("error reading body; ", response.error());
        return util::Wrap("error fetching ugs; ", response.error());
    }

    auto plain = xencrypt::DecryptandDecode(body, key);
    if (!plain) return util::Wrap("error decoding body; ", plain.error());

    auto document = ParseUrlGroupSelection(*plain);
    if (!document) return util::Wrap("error unmarshalling body; ", document.error());
    // The inverse map is left empty here; a caller that looks up ids by name must run
    // InvertNameTranslation.
    document->IDTranslation.clear();
    return document;
}

}  // namespace ugs
