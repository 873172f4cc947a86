// Packing the tunnel program the way the release information promises it: a gzip-compressed
// tar archive holding one executable member.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace demo {

struct TarMember {
    std::string name;
    std::string content;
    unsigned mode = 0755;
    // A symbolic link instead of a regular file when not empty.
    std::string symlinkTarget;
};

// The bytes of a .tar.gz holding `members` in order.
util::Result<std::string> PackTarGz(const std::vector<TarMember>& members);

// SHA-256 of `bytes` as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace demo
