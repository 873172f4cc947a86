// Text ranges the reader asks for (a character, word or line around an offset). Offsets count
// characters (code points), never bytes, as on the bus; an offset out of range is clamped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace desktop_bus {

struct TextRange {
    int Start = 0, End = 0;  // [Start, End)
    bool operator==(const TextRange&) const = default;
};

// Where a text range starts and ends (the bus's boundary type numbers).
enum class Boundary : uint32_t {
    Char = 0,
    WordStart = 1,
    WordEnd = 2,
    SentenceStart = 3,  // answered as lines
    SentenceEnd = 4,
    LineStart = 5,
    LineEnd = 6,
};

// What GetStringAtOffset returns (the bus's granularity numbers).
enum class Granularity : uint32_t { Char = 0, Word = 1, Sentence = 2, Line = 3, Paragraph = 4 };

// The range at, before or after an offset: from the boundary at or before it to the next one.
TextRange RangeAt(std::u32string_view text, int offset, Boundary b);
TextRange RangeBefore(std::u32string_view text, int offset, Boundary b);
TextRange RangeAfter(std::u32string_view text, int offset, Boundary b);

// The character, word (or the space between words), or line (without its line break) at an offset.
TextRange StringAt(std::u32string_view text, int offset, Granularity g);

// UTF-8 <-> code points. Invalid UTF-8 is repaired first (each bad byte becomes U+FFFD), so the
// result is always valid and safe to put on the bus.
std::string ValidUtf8(std::string_view text);
std::u32string CodePoints(std::string_view utf8);
std::string Utf8(std::u32string_view text);

}  // namespace desktop_bus
