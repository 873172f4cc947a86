#include <cstdio>
#include <cstdlib>

#include <openssl/rand.h>

#include "config/config.h"

namespace config {

UUID newSessionID() {
    UUID id{};
    if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) {
        // Without a random source no session can be told apart; nothing sensible can go on.
        std::fputs("fatal: the system's random source failed\n", stderr);
        std::abort();
    }
    id[6] = static_cast<uint8_t>((id[6] & 0x0f) | 0x40);  // version 4
    id[8] = static_cast<uint8_t>((id[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return id;
}

std::string Config::SessionIDText() const {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < sessionID.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[sessionID[i] >> 4];
        text += digits[sessionID[i] & 0x0f];
    }
    return text;
}

}  // namespace config
