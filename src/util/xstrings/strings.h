// Small helpers on lists of strings (tag paths, comma-separated entries).
#pragma once

#include <string>
#include <vector>

namespace xstrings {

// True when an element equals `value` byte for byte.
bool SliceContainsExactString(const std::vector<std::string>& slice, const std::string& value);

// Each element with spaces (only ' ') removed at both ends; elements empty afterwards are
// left out; order kept.
std::vector<std::string> CleanSlice(const std::vector<std::string>& slice);

// "1 destination", "0 destinations", "2 destinations": `count` and the noun, plural but for one.
std::string Counted(int count, const std::string& noun);

}  // namespace xstrings
