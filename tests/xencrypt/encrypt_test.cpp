/*
 * Checks sealing and opening of hex-coded AES-GCM messages, with keys also given as hex. Fixed
 * messages test opening by itself, and fresh ones test that sealing and opening agree. The failure
 * tables pin the exact error texts and thereby the order of the steps: key decoding, message
 * decoding, cipher set-up, then authentication. DecryptandDecode is followed alongside
 * DecryptString, as it adds a Base64 step to the same path.
 */
#include "util/xencrypt/encrypt.h"

#include <gtest/gtest.h>

#include <string>

#include "util/xencrypt/encoding.h"

namespace {

// 64 hex digits make 32 bytes, the AES-256 key size.
const std::string kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Sealed by another AES-GCM implementation (nonce 000102..0b), so opening is checked against
// more than our own sealing: "hello, world" under kKey, and its Base64 under a 16-byte key.
const std::string kKnownSealed256 = "000102030405060708090a0b2f67ba77aac9e26ce233fbef2911a803c41b81db4ea88e30a162c32d";
const std::string kKey128 = "000102030405060708090a0b0c0d0e0f";
const std::string kKnownSealed128Base64 =
    "000102030405060708090a0bf22bf1bd045ccf27029a05fc55ce0863ff96aa48490c0bf9fdc92d7f69be4439";

TEST(DecryptString, OpensMessagesSealedElsewhere) {
    EXPECT_EQ(xencrypt::DecryptString(kKnownSealed256, kKey).value(), "hello, world");
    EXPECT_EQ(xencrypt::DecryptString(kKnownSealed128Base64, kKey128).value(), "aGVsbG8sIHdvcmxk");
    EXPECT_EQ(xencrypt::DecryptandDecode(kKnownSealed128Base64, kKey128).value(), "hello, world");
}

// Each byte becomes two digits, so 32 bytes give 64. Zero is a valid request with an empty result,
// while a negative length is an error.
TEST(GenerateKey, ReturnsLowerHexOfTheRequestedLengthAndDiffers) {
    auto a = xencrypt::GenerateKey(32);
    auto b = xencrypt::GenerateKey(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 64u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(xencrypt::GenerateKey(0).value(), "");
    EXPECT_EQ(xencrypt::GenerateKey(-1).error().message, "error generating -1 byte encryption key; negative length");
}

TEST(SealString, RoundTripsForEveryKeySize) {
    for (int bytes : {16, 24, 32}) {
        auto key = xencrypt::GenerateKey(bytes).value();
        for (std::string plain : {std::string(), std::string("x"), std::string(1000, '\0')}) {
            auto sealed = xencrypt::SealString(plain, key);
            ASSERT_TRUE(sealed) << sealed.error().message;
            // 12 nonce bytes, the ciphertext as long as the plaintext, and a 16-byte tag, all
            // doubled by hex. An empty plaintext therefore gives 56 digits and the 1000 zero bytes
            // give 2056.
            EXPECT_EQ(sealed->size(), 2 * (12 + plain.size() + 16));
            auto opened = xencrypt::DecryptString(*sealed, key);
            ASSERT_TRUE(opened) << opened.error().message;
            EXPECT_EQ(*opened, plain);
        }
    }
    // Fresh nonce per call: sealing twice never gives the same text.
    EXPECT_NE(xencrypt::SealString("same", kKey).value(), xencrypt::SealString("same", kKey).value());
}

TEST(DecryptString, OpensUpperCaseHexAndDecodesBase64Layer) {
    auto sealed = xencrypt::SealString("aGVsbG8=", kKey).value();
    std::string upper = sealed;
    // The cast matters because toupper is undefined for negative char values.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(xencrypt::DecryptString(upper, kKey).value(), "aGVsbG8=");
    EXPECT_EQ(xencrypt::DecryptandDecode(sealed, kKey).value(), "hello");
}

TEST(DecryptString, ErrorsInStepOrder) {
    const std::string good = xencrypt::SealString("not base64!", kKey).value();
    const std::string otherKey = xencrypt::GenerateKey(32).value();
    std::string tampered = good;
    // Digit 30 belongs to byte 15, just past the 12-byte nonce and inside the ciphertext. Swapping
    // it for another hex digit keeps the text decodable, so the failure has to come from
    // authentication.
    tampered[30] = tampered[30] == '0' ? '1' : '0';
    struct Case {
        std::string sealed, key, error;
    };
    // The lengths sit around the limits: 30 digits make a 15-byte key, 22 digits make 11 bytes,
    // one short of the nonce, and 40 digits leave 8 bytes after the nonce, too few for a tag yet
    // reported as failed authentication.
    const Case cases[] = {
        // The key is decoded before the message is looked at.
        {"zz", "abc", "error decoding key string; odd length hex string"},
        {"zz", "0g", "error decoding key string; invalid byte: U+0067 'g'"},
        {"zz", kKey, "error decoding encrypted string; invalid byte: U+007A 'z'"},
        {good, std::string(30, 'a'), "error creating cipher block; invalid key size 15"},
        {good, "", "error creating cipher block; invalid key size 0"},
        {good, otherKey, "error decrypting requested string; message authentication failed"},
        {tampered, kKey, "error decrypting requested string; message authentication failed"},
        {"", kKey, "error decrypting requested string; sealed message shorter than its 12-byte nonce"},
        {good.substr(0, 22), kKey, "error decrypting requested string; sealed message shorter than its 12-byte nonce"},
        {good.substr(0, 40), kKey, "error decrypting requested string; message authentication failed"},
    };
    for (const auto& c : cases) {
        auto opened = xencrypt::DecryptString(c.sealed, c.key);
        ASSERT_FALSE(opened) << c.error;
        EXPECT_EQ(opened.error().message, c.error);
        // DecryptandDecode hands the same errors back unchanged.
        EXPECT_EQ(xencrypt::DecryptandDecode(c.sealed, c.key).error().message, c.error);
    }
    // The plaintext is fine for DecryptString but not Base64.
    EXPECT_EQ(xencrypt::DecryptString(good, kKey).value(), "not base64!");
    // Decryption succeeds here, so the decoder's own message arrives without a decryption prefix;
    // byte 3 is the space in "not base64!".
    EXPECT_EQ(xencrypt::DecryptandDecode(good, kKey).error().message, "illegal base64 data at input byte 3");
}

TEST(SealString, RefusesBadKeysWithTheOpeningTexts) {
    EXPECT_EQ(xencrypt::SealString("x", "0").error().message, "error decoding key string; odd length hex string");
    EXPECT_EQ(xencrypt::SealString("x", "00").error().message, "error creating cipher block; invalid key size 1");
}

}  // namespace
