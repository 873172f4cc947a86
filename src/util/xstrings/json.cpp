/*
 * Writes text as a quoted JSON string in one pass, copying unchanged stretches in bulk and
 * breaking off only where an escape is due. `start` marks the beginning of the pending stretch;
 * each escape first flushes up to its own position and then moves `start` past the bytes it
 * replaces.
 */
#include "util/xstrings/json.h"

#include "util/xstrings/utf8.h"

namespace xstrings {
namespace {

// The escape of an ASCII byte that JSON or the style wants escaped.
std::string escape(unsigned char c, bool embeddable) {
    // Embeddable style leaves the switch for \b and \f, so they take the numeric form below.
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        case '\b':
            if (!embeddable) return "\\b";
            break;
        case '\f':
            if (!embeddable) return "\\f";
            break;
        default:
            break;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    return {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text, JsonStyle style) {
    const bool embeddable = style == JsonStyle::Embeddable;
    out.push_back('"');
    size_t start = 0;  // first byte not yet copied
    // Leaves `start` alone; the caller must advance it, or the same bytes would be copied again.
    auto flush = [&](size_t end) { out.append(text.data() + start, end - start); };
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            size_t length = Utf8SequenceLength(text, i);
            if (length == 0) {
                flush(i);
                start = i + 1;
                out += "\\ufffd";
                continue;
            }
            // Line and paragraph separators are valid JSON but end a line in JavaScript.
            if (embeddable && length == 3 && c == 0xe2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(text[i + 2]) & 0xfe) == 0xa8) {
                flush(i);
                out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
                start = i + 3;
            }
            // The loop's own ++i supplies the last step past the sequence.
            i += length - 1;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\' && !(embeddable && (c == '<' || c == '>' || c == '&'))) continue;
        flush(i);
        start = i + 1;
        out += escape(c, embeddable);
    }
    flush(text.size());
    out.push_back('"');
}

}  // namespace xstrings
