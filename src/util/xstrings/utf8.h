// UTF-8 well-formedness, for writers whose output must be valid UTF-8 (JSON lines, documents)
// while their input may hold any bytes (a tunnel program's output, file names). Stateless;
// safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace xstrings {

// Length of the well-formed UTF-8 sequence starting at text[at] (1 for an ASCII byte), or 0
// when none starts there: a stray continuation byte, a sequence cut short, an overlong form, a
// surrogate, a code point above U+10FFFF, or a byte that never occurs in UTF-8 (0xC0, 0xC1,
// 0xF5..0xFF). A writer that replaces each byte for which this is 0 by U+FFFD and moves on by
// one byte turns a cut-short sequence of n bytes into n replacement characters.
size_t Utf8SequenceLength(std::string_view text, size_t at);

}  // namespace xstrings
