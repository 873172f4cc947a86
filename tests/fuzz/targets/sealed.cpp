// The sealed-message opener with a fixed key, on the bytes as they come from the network; what
// opens goes on to both document readers, as the client hands it to one of them.
#include <cstdint>
#include <string>
#include <string_view>

#include "sealed_documents.h"
#include "util/xencrypt/encrypt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto plain = xencrypt::DecryptandDecode(input, fuzz::kSealKey);
    if (!plain) return 0;
    fuzz::ParseReleaseDocument(*plain);
    fuzz::ParseGroupDocument(*plain);
    return 0;
}
