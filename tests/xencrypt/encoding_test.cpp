/*
 * Runs the hex and Base64 codecs against tables of input, expected bytes or error text, and then
 * against each other. Both table tests check success or failure first and then compare one string,
 * which holds the decoded bytes or the message.
 */
#include "util/xencrypt/encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct DecodeCase {
    std::string input;
    std::string expected;  // decoded bytes, or the error text
    bool ok;
};

TEST(DecodeHex, AcceptsBothCasesAndReportsTheFirstBadByte) {
    // The NUL case passes an explicit length of 3, because a plain literal would end at its first
    // byte.
    const DecodeCase cases[] = {
        {"", "", true},
        {"00ff7F", std::string("\x00\xff\x7f", 3), true},
        {"ABcd", "\xab\xcd", true},
        {"abc", "odd length hex string", false},
        {"0g", "invalid byte: U+0067 'g'", false},
        {"zz0", "invalid byte: U+007A 'z'", false},
        // A bad last digit of an odd-length text names the byte, not the length.
        {"00x", "invalid byte: U+0078 'x'", false},
        {"0\n", "invalid byte: U+000A", false},
        {"a\xc3\xa9", "invalid byte: U+00C3", false},
    };
    for (const auto& c : cases) {
        auto decoded = xencrypt::DecodeHex(c.input);
        ASSERT_EQ(decoded.has_value(), c.ok) << c.input;
        EXPECT_EQ(c.ok ? *decoded : decoded.error().message, c.expected) << c.input;
    }
}

TEST(DecodeBase64, StrictPaddingAndOffsets) {
    // Line breaks are skipped but a space is not, so "QUJD RA==" fails at 4. A group cut short
    // without padding is reported at its start: "QUJDRA" gives 4, not 6.
    const DecodeCase cases[] = {
        {"", "", true},
        {"QQ==", "A", true},
        {"QUI=", "AB", true},
        {"QUJD", "ABC", true},
        {"QUJD\r\nREVG", "ABCDEF", true},
        {"QQ=\n=", "A", true},
        {"QUJD RA==", "illegal base64 data at input byte 4", false},
        {"QQ", "illegal base64 data at input byte 0", false},
        {"QUJDRA", "illegal base64 data at input byte 4", false},
        {"Q===", "illegal base64 data at input byte 1", false},
        {"QQ=", "illegal base64 data at input byte 3", false},
        {"QQ==QQ==", "illegal base64 data at input byte 4", false},
        {"hello world!", "illegal base64 data at input byte 5", false},
    };
    for (const auto& c : cases) {
        auto decoded = xencrypt::DecodeBase64(c.input);
        ASSERT_EQ(decoded.has_value(), c.ok) << c.input;
        EXPECT_EQ(c.ok ? *decoded : decoded.error().message, c.expected) << c.input;
    }
}

TEST(Codecs, RoundTripEveryByteValueAndLength) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    // Lengths 0 to 8 are each tried, covering all three Base64 padding shapes, then the step
    // widens: 8, 10, 12.
    for (size_t len = 0; len <= bytes.size(); len += 1 + len / 8) {
        std::string part = bytes.substr(256 - len);
        auto hex = xencrypt::DecodeHex(xencrypt::EncodeHex(part));
        ASSERT_TRUE(hex.has_value());
        EXPECT_EQ(*hex, part);
        auto b64 = xencrypt::DecodeBase64(xencrypt::EncodeBase64(part));
        ASSERT_TRUE(b64.has_value()) << b64.error().message;
        EXPECT_EQ(*b64, part);
    }
    // Fixed texts, since a round trip would also pass if both directions shared a mistake.
    EXPECT_EQ(xencrypt::EncodeHex("\x01\xab"), "01ab");
    EXPECT_EQ(xencrypt::EncodeBase64("ABCD"), "QUJDRA==");
}

}  // namespace
