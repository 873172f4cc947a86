/*
 * Checks exact lookup in a string list and the trimming of its elements, with empty lists and
 * empty elements included.
 */
#include "util/xstrings/strings.h"

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

TEST(SliceContainsExactString, ComparesByteForByte) {
    // "beta " differs from "beta" by one byte, so a lookup that trimmed would wrongly find it.
    const Strings slice = {"Alpha", "beta ", ""};
    EXPECT_TRUE(xstrings::SliceContainsExactString(slice, "Alpha"));
    EXPECT_TRUE(xstrings::SliceContainsExactString(slice, ""));
    EXPECT_FALSE(xstrings::SliceContainsExactString(slice, "alpha"));
    EXPECT_FALSE(xstrings::SliceContainsExactString(slice, "beta"));
    EXPECT_FALSE(xstrings::SliceContainsExactString({}, ""));
}

TEST(CleanSlice, TrimsOnlySpacesAndDropsEmptyElements) {
    // Tabs are not trimmed, so "\tc\t" comes through whole, while three spaces shrink to nothing
    // and the element is dropped.
    const Strings input = {"  a b  ", "", "   ", "\tc\t", "d", " e"};
    EXPECT_EQ(xstrings::CleanSlice(input), (Strings{"a b", "\tc\t", "d", "e"}));
    EXPECT_EQ(xstrings::CleanSlice({}), Strings{});
}

}  // namespace
