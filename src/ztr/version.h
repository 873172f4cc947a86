// Version text of client releases: an optional leading "v", decimal segments separated by ".",
// an optional pre-release part and optional "+" build metadata. Ordered by semantic-version
// precedence; the metadata does not count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace ztr {

struct Version {
    std::vector<uint64_t> Segments;  // at least three (padded with 0)
    std::string Prerelease;          // without the introducing "-"
    std::string Metadata;            // without the "+"

    // Canonical text: segments joined by ".", then "-" + pre-release, then "+" + metadata.
    // A leading "v" of the parsed text is not part of it ("v1.3" gives "1.3.0").
    std::string String() const;
};

// Parses version text. Failure: "Malformed version: <text>".
util::Result<Version> ParseVersion(std::string_view text);

// Negative, zero or positive as a ranks below, equal to or above b.
int CompareVersions(const Version& a, const Version& b);

inline bool GreaterThan(const Version& a, const Version& b) { return CompareVersions(a, b) > 0; }

}  // namespace ztr
