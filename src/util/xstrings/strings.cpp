/*
 * Small helpers for string lists and counted nouns; they return new values and leave their
 * arguments unchanged.
 */
#include "util/xstrings/strings.h"

#include <algorithm>
#include <string_view>

namespace xstrings {

bool SliceContainsExactString(const std::vector<std::string>& slice, const std::string& value) {
    return std::find(slice.begin(), slice.end(), value) != slice.end();
}

std::vector<std::string> CleanSlice(const std::vector<std::string>& slice) {
    std::vector<std::string> cleaned;
    cleaned.reserve(slice.size());
    for (const auto& element : slice) {
        std::string_view text = element;
        // Only spaces count, so tabs stay. For "  a b " first is 2 and last is 4, which keeps "a
        // b"; empty or all-space elements are dropped.
        size_t first = text.find_first_not_of(' ');
        if (first == std::string_view::npos) continue;
        size_t last = text.find_last_not_of(' ');
        cleaned.emplace_back(text.substr(first, last - first + 1));
    }
    return cleaned;
}

// Only exactly 1 is singular: 0 gives "0 files" for "file".
std::string Counted(int count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace xstrings
