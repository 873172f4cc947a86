/*
 * Checks version parsing and ordering through tables of texts. Accepted spellings must print in
 * one canonical form, and malformed ones must fail with a message that quotes the input. Ordered
 * pairs must compare consistently in both argument orders, and equal pairs must compare as zero.
 * The ordering tests build their operands with ParseVersion and stop on an ASSERT if that fails,
 * so no empty result is dereferenced.
 */
#include <gtest/gtest.h>

#include "ztr/version.h"

namespace {

struct CanonicalCase {
    const char* text;
    const char* canonical;
};

TEST(VersionTest, ParsesToCanonicalText) {
    // Missing parts are filled with zeros ("2" gives "2.0.0"), leading zeros and a leading "v" are
    // dropped, and a pre-release glued to the number gets its hyphen ("1.3beta1" gives
    // "1.3.0-beta1").
    const CanonicalCase cases[] = {
        {"1.2.7", "1.2.7"},
        {"v1.3", "1.3.0"},
        {"2", "2.0.0"},
        {"v1.2.8", "1.2.8"},
        {"1.3.0-beta1", "1.3.0-beta1"},
        {"1.3beta1", "1.3.0-beta1"},
        {"1.2.3.4", "1.2.3.4"},
        {"01.002.3", "1.2.3"},
        {"1.0.0-rc.1+build.5", "1.0.0-rc.1+build.5"},
        {"1.0.0+exp.sha-5114f85", "1.0.0+exp.sha-5114f85"},
        {"1.0.0-x~y-z", "1.0.0-x~y-z"},
        {"1.0.0--dash", "1.0.0--dash"},
    };
    for (const auto& c : cases) {
        auto v = ztr::ParseVersion(c.text);
        // The text after << is evaluated only when the assertion fails, so error() is read only
        // when there is no value.
        ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().message;
        EXPECT_EQ(v->String(), c.canonical) << c.text;
        EXPECT_GE(v->Segments.size(), 3u) << c.text;
    }
}

TEST(VersionTest, RejectsMalformedText) {
    const char* cases[] = {"",
                           "v",
                           "DEV",
                           "dev",
                           "V1.2.3",
                           "1.2.",
                           ".1.2",
                           "1..2",
                           "1.2.3-",
                           "1.2.3+",
                           "1.2.3 ",
                           " 1.2.3",
                           "1.2.3_4",
                           "1.2.3-be ta",
                           "vv1.2",
                           "1.2.3+a+b",
                           "1.2.3.beta",
                           "1.2.-3",
                           "99999999999999999999999.0.0"};
    // The last row holds a number too large for a 64-bit integer, which must be refused rather
    // than wrapped.
    for (const char* text : cases) {
        auto v = ztr::ParseVersion(text);
        ASSERT_FALSE(v.has_value()) << "'" << text << "' parsed as " << v->String();
        EXPECT_EQ(v.error().message, std::string("Malformed version: ") + text);
    }
}

struct OrderCase {
    const char* lower;
    const char* higher;
};

TEST(VersionTest, OrdersBySemanticPrecedence) {
    // Pre-release numbers may exceed 64 bits and still order by size, unlike the release numbers
    // above.
    const OrderCase cases[] = {
        {"1.2.9", "1.2.10"},       // numeric, not textual
        {"1.2.9", "1.3.0-beta1"},  // a pre-release above a lower release
        {"1.3.0-beta1", "1.3.0"},  // a pre-release below its release
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},  // numbers below words
        {"1.0.0-alpha.beta", "1.0.0-beta"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-beta.11", "1.0.0-rc.1"},
        {"1.0.0-Beta", "1.0.0-beta"},  // byte order
        {"1.0.0-1", "1.0.0-99999999999999999999999"},
        {"1.2.3", "1.2.3.1"},
        {"0.9", "1"},
    };
    for (const auto& c : cases) {
        auto a = ztr::ParseVersion(c.lower);
        auto b = ztr::ParseVersion(c.higher);
        ASSERT_TRUE(a && b) << c.lower << " / " << c.higher;
        // Only the sign of the result counts. Checking both directions catches a comparison that
        // is not symmetric.
        EXPECT_LT(ztr::CompareVersions(*a, *b), 0) << c.lower << " < " << c.higher;
        EXPECT_GT(ztr::CompareVersions(*b, *a), 0) << c.higher << " > " << c.lower;
        EXPECT_TRUE(ztr::GreaterThan(*b, *a));
        EXPECT_FALSE(ztr::GreaterThan(*a, *b));
    }
}

TEST(VersionTest, EqualDespiteSpellingAndMetadata) {
    const OrderCase cases[] = {
        {"v1.2.8", "1.2.8"},           {"1.3", "1.3.0"}, {"1.2.3+a", "1.2.3+b"}, {"1.2.3.0", "1.2.3"},
        {"1.0.0-rc.01", "1.0.0-rc.1"},
    };
    for (const auto& c : cases) {
        auto a = ztr::ParseVersion(c.lower);
        auto b = ztr::ParseVersion(c.higher);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(ztr::CompareVersions(*a, *b), 0) << c.lower << " == " << c.higher;
        EXPECT_FALSE(ztr::GreaterThan(*a, *b));
    }
}

}  // namespace
