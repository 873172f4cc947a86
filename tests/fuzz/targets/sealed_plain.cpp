// The document readers behind the opener: the fuzzed bytes are the plaintext, sealed as the
// services seal it (Base64, then AES-GCM) so that the opener lets them through. The first byte
// picks the reader. Whatever is sealed must open to the same bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "sealed_documents.h"
#include "util/xencrypt/encoding.h"
#include "util/xencrypt/encrypt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool release = (data[0] & 1) == 0;
    std::string plain(reinterpret_cast<const char*>(data) + 1, size - 1);

    auto sealed = xencrypt::SealString(xencrypt::EncodeBase64(plain), fuzz::kSealKey);
    if (!sealed) fuzz::Fail("sealing failed", sealed.error().message);
    auto opened = xencrypt::DecryptandDecode(*sealed, fuzz::kSealKey);
    if (!opened) fuzz::Fail("a sealed message does not open", opened.error().message);
    fuzz::Check(*opened == plain, "a sealed message opens to other bytes");

    if (release) fuzz::ParseReleaseDocument(*opened);
    else fuzz::ParseGroupDocument(*opened);
    return 0;
}
