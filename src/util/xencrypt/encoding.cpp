/*
 * Converts bytes to hexadecimal and Base64 text and back, using constant alphabets and a reverse
 * lookup table built at compile time. The decoders read from left to right and stop at the first
 * input they cannot accept, so a caller gets the whole decoded string or an error, never a partial
 * result. A bad hex digit is reported by its value, bad Base64 by its offset in the text, with
 * skipped line breaks counted.
 */
#include "util/xencrypt/encoding.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace xencrypt {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for anything but a hex digit, so test the sign before shifting or combining the value.
int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The character itself is quoted only when it is printable ASCII, which keeps control and high
// bytes out of the message: 0xff gives just "U+00FF".
util::Error invalidHexByte(unsigned char c) {
    char text[32];
    if (c >= 0x20 && c < 0x7f) {
        std::snprintf(text, sizeof text, "invalid byte: U+%04X '%c'", c, c);
    } else {
        std::snprintf(text, sizeof text, "invalid byte: U+%04X", c);
    }
    return util::Error{text};
}

// 0..63 for alphabet characters, -1 otherwise.
constexpr std::array<int8_t, 256> makeBase64Table() {
    std::array<int8_t, 256> table{};
    // 0 is the value of 'A', so entries outside the alphabet need -1 to be told apart from it.
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
    return table;
}
constexpr auto kBase64Table = makeBase64Table();

util::Error illegalBase64(size_t offset) {
    return util::Error{"illegal base64 data at input byte " + std::to_string(offset)};
}

}  // namespace

std::string EncodeHex(std::string_view bytes) {
    std::string out;
    out.resize(bytes.size() * 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        // High half first: 0xa7 becomes 'a', then '7'.
        out[2 * i] = kHexDigits[b >> 4];
        out[2 * i + 1] = kHexDigits[b & 0x0f];
    }
    return out;
}

util::Result<std::string> DecodeHex(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 2);
    size_t i = 0;
    // Written as i + 1 < size because size() - 1 would wrap on empty input. With an odd length the
    // loop leaves i at the last digit, which is checked below.
    for (; i + 1 < text.size(); i += 2) {
        int hi = hexValue(static_cast<unsigned char>(text[i]));
        if (hi < 0) return std::unexpected(invalidHexByte(static_cast<unsigned char>(text[i])));
        int lo = hexValue(static_cast<unsigned char>(text[i + 1]));
        if (lo < 0) return std::unexpected(invalidHexByte(static_cast<unsigned char>(text[i + 1])));
        out.push_back(static_cast<char>((hi << 4) | lo));
    }
    if (i < text.size()) {
        // A bad last digit says more than the odd length does.
        if (hexValue(static_cast<unsigned char>(text[i])) < 0)
            return std::unexpected(invalidHexByte(static_cast<unsigned char>(text[i])));
        return util::Fail("odd length hex string");
    }
    return out;
}

std::string EncodeBase64(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Three bytes form 24 bits, read back as four 6-bit indexes: "Man" is 0x4d616e, indexes
        // 19, 22, 5, 46, so "TWFu".
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kBase64Alphabet[v >> 18 & 63]);
        out.push_back(kBase64Alphabet[v >> 12 & 63]);
        out.push_back(kBase64Alphabet[v >> 6 & 63]);
        out.push_back(kBase64Alphabet[v & 63]);
    }
    size_t rest = bytes.size() - i;
    if (rest == 1) {
        // Eight bits fill one index and the top two bits of the next; the rest are zero. "M" gives
        // 19 and 16, so "TQ==".
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        out.push_back(kBase64Alphabet[v >> 18 & 63]);
        out.push_back(kBase64Alphabet[v >> 12 & 63]);
        out += "==";
    } else if (rest == 2) {
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(kBase64Alphabet[v >> 18 & 63]);
        out.push_back(kBase64Alphabet[v >> 12 & 63]);
        out.push_back(kBase64Alphabet[v >> 6 & 63]);
        out.push_back('=');
    }
    return out;
}

util::Result<std::string> DecodeBase64(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    size_t pos = 0;
    auto skipLineBreaks = [&] {
        while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
    };
    while (true) {
        // One quantum: up to four alphabet characters, possibly ending in padding.
        uint32_t sextets[4] = {};
        int count = 0;
        // Provisional: moved to the first character once leading line breaks are skipped, so
        // errors point at data.
        size_t quantumStart = pos;
        bool padded = false;
        while (count < 4) {
            skipLineBreaks();
            if (pos == text.size()) {
                // Ending between quanta is the normal end, and makes empty input decode to an
                // empty string. Ending inside one reports where it began: "TWF" fails at byte 0.
                if (count == 0) return out;
                return std::unexpected(illegalBase64(quantumStart));
            }
            if (count == 0) quantumStart = pos;
            unsigned char c = static_cast<unsigned char>(text[pos]);
            if (c == '=') {
                // Padding may only fill the last one or two places of a quantum.
                if (count < 2) return std::unexpected(illegalBase64(pos));
                // Two characters need two "=", possibly with line breaks between them; "TQ=" fails
                // at byte 3, the end of the text.
                if (count == 2) {
                    ++pos;
                    skipLineBreaks();
                    if (pos == text.size() || text[pos] != '=') return std::unexpected(illegalBase64(pos));
                }
                ++pos;
                skipLineBreaks();
                // Only line breaks may follow the padding, so joined texts such as "TQ==TQ==" fail
                // at byte 4.
                if (pos < text.size()) return std::unexpected(illegalBase64(pos));
                padded = true;
                break;
            }
            int v = kBase64Table[c];
            if (v < 0) return std::unexpected(illegalBase64(pos));
            sextets[count++] = static_cast<uint32_t>(v);
            ++pos;
        }
        // Places taken by padding are still zero from the initialiser, so one formula serves short
        // quanta too. The count then decides how many of the three bytes are real: 2, 3 or 4
        // characters give 1, 2 or 3 bytes.
        uint32_t v = sextets[0] << 18 | sextets[1] << 12 | sextets[2] << 6 | sextets[3];
        out.push_back(static_cast<char>(v >> 16));
        if (count >= 3) out.push_back(static_cast<char>(v >> 8 & 0xff));
        if (count == 4) out.push_back(static_cast<char>(v & 0xff));
        if (padded) return out;
    }
}

}  // namespace xencrypt
