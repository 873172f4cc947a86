/*
 * Finds ranges of characters around an offset and converts between UTF-8 and code points. The
 * range functions clamp the offset, then walk outwards from it over code points, so indexes and
 * bus offsets are the same numbers. RangeBefore and RangeAfter step to the neighbour of what
 * RangeAt finds, while StringAt has its own rules.
 */
#include "desktop_bus/text.h"

#include <algorithm>

#include <glib.h>

namespace desktop_bus {

namespace {

bool IsSpace(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0xA0 ||
           c == 0x3000 || (c >= 0x2000 && c <= 0x200A);
}

int Length(std::u32string_view text) { return static_cast<int>(text.size()); }

// Both ends of the text count as boundaries, which stops the walks and keeps the two lookups below
// in range. In "ab cd" WordStart holds at 0, 3 and 5, WordEnd at 0, 2 and 5.
bool IsBoundary(std::u32string_view text, int i, Boundary b) {
    int n = Length(text);
    if (i <= 0 || i >= n) return true;
    char32_t before = text[static_cast<size_t>(i - 1)], at = text[static_cast<size_t>(i)];
    switch (b) {
        case Boundary::Char:
            return true;
        case Boundary::WordStart:
            return !IsSpace(at) && IsSpace(before);
        case Boundary::WordEnd:
            return IsSpace(at) && !IsSpace(before);
        case Boundary::SentenceStart:
        case Boundary::LineStart:
            return before == U'\n';
        case Boundary::SentenceEnd:
        case Boundary::LineEnd:
            return at == U'\n';
    }
    return true;
}

}  // namespace

// In "ab cd" offset 1 gives [0, 3) for WordStart, trailing space included, and [0, 2) for WordEnd.
// At the end of the text the range is empty.
TextRange RangeAt(std::u32string_view text, int offset, Boundary b) {
    int n = Length(text);
    offset = std::clamp(offset, 0, n);
    if (offset == n) return {n, n};
    int start = offset;
    while (start > 0 && !IsBoundary(text, start, b)) --start;
    int end = offset + 1;
    while (end < n && !IsBoundary(text, end, b)) ++end;
    return {start, end};
}

// The character just before this range belongs to the previous one.
TextRange RangeBefore(std::u32string_view text, int offset, Boundary b) {
    TextRange at = RangeAt(text, offset, b);
    if (at.Start == 0) return {0, 0};
    return RangeAt(text, at.Start - 1, b);
}

TextRange RangeAfter(std::u32string_view text, int offset, Boundary b) {
    TextRange at = RangeAt(text, offset, b);
    int n = Length(text);
    if (at.End >= n) return {n, n};
    return RangeAt(text, at.End, b);
}

// Sentence and Paragraph are treated as Line.
TextRange StringAt(std::u32string_view text, int offset, Granularity g) {
    int n = Length(text);
    offset = std::clamp(offset, 0, n);
    if (g == Granularity::Char) return {offset, std::min(offset + 1, n)};
    if (offset == n) return {n, n};
    auto same = [&](int i) {
        char32_t a = text[static_cast<size_t>(i)], c = text[static_cast<size_t>(offset)];
        if (g == Granularity::Word) return IsSpace(a) == IsSpace(c);
        return a != U'\n';
    };
    if (g != Granularity::Word && text[static_cast<size_t>(offset)] == U'\n') {
        // On a line break: the line it ends.
        int start = offset;
        while (start > 0 && text[static_cast<size_t>(start - 1)] != U'\n') --start;
        return {start, offset};
    }
    int start = offset;
    while (start > 0 && same(start - 1)) --start;
    int end = offset;
    while (end < n && same(end)) ++end;
    return {start, end};
}

std::string ValidUtf8(std::string_view text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result(valid);
    g_free(valid);
    return result;
}

std::u32string CodePoints(std::string_view utf8) {
    std::string valid = ValidUtf8(utf8);
    std::u32string out;
    out.reserve(valid.size());
    // Stopping at NUL loses nothing: validation rejects embedded NULs, so they were replaced
    // already.
    for (const char* p = valid.c_str(); *p != '\0'; p = g_utf8_next_char(p))
        out.push_back(static_cast<char32_t>(g_utf8_get_char(p)));
    return out;
}

std::string Utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        // GLib may need six bytes and writes no terminator, hence the explicit length.
        char buf[6];
        int len = g_unichar_to_utf8(static_cast<gunichar>(c), buf);
        out.append(buf, static_cast<size_t>(len));
    }
    return out;
}

}  // namespace desktop_bus
