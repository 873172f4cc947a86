/*
 * Runs one table of texts through xstrings::AppendJsonString in both styles and compares the
 * quoted results byte for byte. In the table the styles part ways over backspace and form feed,
 * over <, > and &, and over U+2028 and U+2029.
 */
#include "util/xstrings/json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AppendJsonString, EachStyleEscapesWhatItMustAndRepairsInvalidUtf8) {
    struct Case {
        std::string text;
        std::string plain;
        std::string embeddable;
    };
    // The nul row passes its length, since a string built from the bare literal would stop at the
    // zero byte. The split literal keeps the b from being read as a further digit of \xff.
    const Case cases[] = {
        {"plain caf\xc3\xa9 \xf0\x9f\x98\x80 /", "\"plain caf\xc3\xa9 \xf0\x9f\x98\x80 /\"",
         "\"plain caf\xc3\xa9 \xf0\x9f\x98\x80 /\""},
        {"q\"b\\", R"("q\"b\\")", R"("q\"b\\")"},
        {"n\nr\rt\t", R"("n\nr\rt\t")", R"("n\nr\rt\t")"},
        {"\b\f\x01\x1f", R"("\b\f\u0001\u001f")", R"("\u0008\u000c\u0001\u001f")"},
        {std::string("nul\0", 4), R"("nul\u0000")", R"("nul\u0000")"},
        {"<a&b>", R"("<a&b>")", R"("\u003ca\u0026b\u003e")"},
        {"\xe2\x80\xa8\xe2\x80\xa9", "\"\xe2\x80\xa8\xe2\x80\xa9\"", R"("\u2028\u2029")"},
        // A stray byte, a cut-short sequence at the end, a surrogate: one U+FFFD per byte.
        {"a\xff"
         "b\xe2\x80",
         R"("a\ufffdb\ufffd\ufffd")", R"("a\ufffdb\ufffd\ufffd")"},
        {"\xed\xa0\x80x", R"("\ufffd\ufffd\ufffdx")", R"("\ufffd\ufffd\ufffdx")"},
    };
    for (const auto& c : cases) {
        // Text already in the output must survive, which shows that the function appends.
        std::string plain = "prefix:";
        xstrings::AppendJsonString(plain, c.text, xstrings::JsonStyle::Plain);
        EXPECT_EQ(plain, "prefix:" + c.plain);
        std::string embeddable;
        xstrings::AppendJsonString(embeddable, c.text, xstrings::JsonStyle::Embeddable);
        EXPECT_EQ(embeddable, c.embeddable);
    }
}

}  // namespace
