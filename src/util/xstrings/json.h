// JSON string literals from any bytes, for the writers of JSON lines and documents. Stateless;
// safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace xstrings {

enum class JsonStyle {
    // Only what JSON requires escaped, with the short forms \b and \f (log lines).
    Plain,
    // Also "<", ">", "&", U+2028 and U+2029 as \u escapes, so the text can be embedded in HTML
    // and JavaScript; control bytes other than \n, \r and \t as \u00XX (the destination list).
    Embeddable,
};

// Appends `text` to `out` as a JSON string, with its quotes. Each byte that does not start
// well-formed UTF-8 is written as \ufffd, so the result is valid JSON whatever `text` holds.
void AppendJsonString(std::string& out, std::string_view text, JsonStyle style);

}  // namespace xstrings
