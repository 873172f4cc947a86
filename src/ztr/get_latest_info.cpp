/*
 * Fetches the release information as one chain: build the request, send it, check the status, open
 * the sealed body, decode the YAML. The first step that fails ends the chain, and its error is the
 * result.
 */
#include "build/settings.h"
#include "util/xencrypt/encrypt.h"
#include "util/xstrings/printable.h"
#include "ztr/access_request.h"
#include "ztr/ztr.h"

namespace ztr {

namespace {

std::string_view trimSpace(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(space);
    // `last` is the index of the last kept byte, hence the + 1: " ab\n" has first 1 and last 2, so
    // 2 bytes are kept.
    return text.substr(first, last - first + 1);
}

}  // namespace

util::Result<ClientInformation> GetLatestInfo(std::chrono::seconds timeout) {
    auto request = NewAccessRequest(build::UPDATE_INFO_URL, timeout);
    if (!request) return util::Wrap("error creating request; ", request.error());

    // Transport failures (time-outs included) come back unchanged.
    auto response = httpx::Do(*request);
    if (!response) return std::unexpected(response.error());

    // Checked before decryption, so that an error page is reported with the start of its own text
    // and not as a body that cannot be opened.
    if (response->status != 200)
        return util::Fail("error downloading update info; return body: " + xstrings::PrintablePrefix(response->body) +
                          ";");

    auto plain = xencrypt::DecryptandDecode(trimSpace(response->body), build::UPDATE_INFO_KEY);
    if (!plain) return std::unexpected(plain.error());
    return ParseClientInformation(*plain);
}

}  // namespace ztr
