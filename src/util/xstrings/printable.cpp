/*
 * Builds a bounded one-line rendering by turning the input into pieces, each an escape, a
 * replacement character or an intact UTF-8 sequence, and appending them while they fit.
 */
#include "util/xstrings/printable.h"

#include <cstdio>

#include "util/xstrings/utf8.h"

namespace xstrings {

std::string PrintablePrefix(std::string_view text, size_t limit) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        auto c = static_cast<unsigned char>(text[at]);
        size_t length = Utf8SequenceLength(text, at);
        std::string_view piece;
        // Declared outside the branches because `piece` may still point into it when it is
        // appended.
        char escaped[8];
        if (c == '\n') {
            piece = "\\n";
        } else if (c == '\r') {
            piece = "\\r";
        } else if (c == '\t') {
            piece = "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            piece = escaped;
        } else if (length == 0) {
            piece = "\xef\xbf\xbd";
            length = 1;
        } else {
            piece = text.substr(at, length);
        }
        // A piece goes in whole or not at all, so no escape or sequence is cut. With limit 5,
        // "abcd" plus a newline gives "abcd... (5 bytes)", as the two-byte escape would make 6.
        if (out.size() + piece.size() > limit) break;
        out += piece;
        at += length;
    }
    if (at < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

}  // namespace xstrings
