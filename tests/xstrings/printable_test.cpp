/*
 * Runs xstrings::PrintablePrefix over texts and limits, checking its escapes, its replacement of
 * invalid UTF-8 and the place where it cuts.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/xstrings/printable.h"

namespace {

TEST(PrintablePrefixTest, EscapesAndBoundsUntrustedText) {
    struct Case {
        const char* name;
        std::string text;
        // Counts bytes of the escaped output. With 3, "ab\ncd" keeps only ab, because the escaped
        // line break takes two bytes and 2 + 2 exceeds 3. The suffix is not counted against the
        // limit and gives the size of the whole input, here 5 bytes.
        size_t limit;
        std::string expected;
    } cases[] = {
        {"short text unchanged", "<h1>Not Found</h1>", 256, "<h1>Not Found</h1>"},
        {"line breaks and tabs", "a\r\nb\tc", 256, "a\\r\\nb\\tc"},
        {"other control bytes and DEL", std::string("\x00\x1b[31m\x7f", 7), 256, "\\x00\\x1b[31m\\x7f"},
        {"invalid UTF-8, one replacement per byte", "a\xff\xc3(\xe2\x82", 256,
         "a\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"valid multi-byte kept", "caf\xC3\xA9 \xE2\x82\xAC", 256, "caf\xC3\xA9 \xE2\x82\xAC"},
        {"cut before a character that does not fit whole", "ab\xC3\xA9", 3, "ab... (4 bytes)"},
        {"cut before an escape that does not fit whole", "ab\ncd", 3, "ab... (5 bytes)"},
        {"long text cut with its size", std::string(1 << 20, 'x'), 8, "xxxxxxxx... (1048576 bytes)"},
        {"exactly the limit is whole", "abcd", 4, "abcd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xstrings::PrintablePrefix(c.text, c.limit), c.expected) << c.name;
    }
}

}  // namespace
