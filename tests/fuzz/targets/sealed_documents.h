// The documents behind the sealed messages, as the client reads them once opened: the release
// information (YAML) and the group selection (JSON).
#pragma once

#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "ugs/ugs.h"
#include "ztr/ztr.h"

namespace fuzz {

// The key both sealed targets use (AES-256).
inline constexpr std::string_view kSealKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

inline void ParseReleaseDocument(const std::string& plain) {
    auto info = ztr::ParseClientInformation(plain);
    if (!info) return;
    for (const char* os : {"windows", "linux", "darwin", "plan9"})
        for (const char* arch : {"amd64", "arm64", "386"}) (void)ztr::PlatformBuild(info->Cflts, os, arch);
}

inline void ParseGroupDocument(const std::string& plain) {
    auto document = ugs::ParseUrlGroupSelection(plain);
    if (!document) return;
    ugs::InvertNameTranslation(*document);
    // Every shown name found again leads back to an identifier that carries it.
    for (const auto& [name, id] : document->IDTranslation) {
        auto it = document->NameTranslation.find(id);
        Check(it != document->NameTranslation.end() && it->second == name, "inverted name leads nowhere", name);
    }
}

}  // namespace fuzz
