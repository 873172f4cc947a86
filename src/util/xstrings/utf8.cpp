/*
 * Reads the lead byte at a position and checks that the continuation bytes it calls for are
 * present and in range.
 */
#include "util/xstrings/utf8.h"

namespace xstrings {

size_t Utf8SequenceLength(std::string_view text, size_t at) {
    // Past the end this yields -1, which lies below every lower bound used here, so a sequence cut
    // short fails the continuation test without a length check of its own.
    auto byte = [&](size_t k) -> int { return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : -1; };
    auto continuation = [](int b, int lo = 0x80, int hi = 0xbf) { return b >= lo && b <= hi; };
    int c = byte(0);
    if (c < 0) return 0;
    if (c < 0x80) return 1;
    // The narrowed second-byte ranges exclude overlong forms (E0, F0), surrogates (ED) and
    // code points above U+10FFFF (F4).
    if (c >= 0xc2 && c <= 0xdf) return continuation(byte(1)) ? 2 : 0;
    if (c == 0xe0) return continuation(byte(1), 0xa0) && continuation(byte(2)) ? 3 : 0;
    // Must come before the E1..EF line, which also covers ED and would accept the surrogate ED A0
    // 80.
    if (c == 0xed) return continuation(byte(1), 0x80, 0x9f) && continuation(byte(2)) ? 3 : 0;
    if (c >= 0xe1 && c <= 0xef) return continuation(byte(1)) && continuation(byte(2)) ? 3 : 0;
    if (c == 0xf0) return continuation(byte(1), 0x90) && continuation(byte(2)) && continuation(byte(3)) ? 4 : 0;
    if (c >= 0xf1 && c <= 0xf3) return continuation(byte(1)) && continuation(byte(2)) && continuation(byte(3)) ? 4 : 0;
    if (c == 0xf4) return continuation(byte(1), 0x80, 0x8f) && continuation(byte(2)) && continuation(byte(3)) ? 4 : 0;
    return 0;
}

}  // namespace xstrings
