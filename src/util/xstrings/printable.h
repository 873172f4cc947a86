// Untrusted text (a server's error page, a status line) made fit for one line of a message:
// bounded, printable, valid UTF-8. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace xstrings {

// The start of `text` as at most `limit` bytes of output: "\n", "\r", "\t" and "\xHH" for the
// other control bytes (and DEL), U+FFFD for each byte that starts no well-formed UTF-8 sequence.
// When not all of `text` fits, "... (<size> bytes)" follows, so the whole stays a few bytes
// above `limit` however long `text` is.
std::string PrintablePrefix(std::string_view text, size_t limit = 256);

}  // namespace xstrings
