// The group selection document: which destinations belong to which user group. Fetched
// sealed once per start; the record itself needs nothing but the standard library, so the
// destination list can take it without linking this module.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace ugs {

struct UrlGroupSelection {
    std::string Version;                                             // "version"
    std::map<std::string, std::string> NameTranslation;              // "name_translation": id -> shown name
    std::map<std::string, std::string> IDTranslation;                // not in the document: shown name -> id
    std::map<std::string, std::vector<std::string>> GroupSelection;  // "group_selection": id -> URLs
};

// Decodes the plain JSON document. Member names match exactly or else without regard to
// case; unknown members are ignored; a missing member or null leaves the field empty; a value
// of the wrong type is an error.
util::Result<UrlGroupSelection> ParseUrlGroupSelection(std::string_view json);

// Fills IDTranslation as the inverse of NameTranslation.
void InvertNameTranslation(UrlGroupSelection& document);

inline constexpr std::chrono::seconds kRequestTimeout{30};

// Fetches `url` with the access service token headers and opens the body, exactly as it
// arrived, with `key`. The status is not examined: an error page fails in the deciphering.
// Errors: "provided  empty key string", "error creating request; ...", "error fetching ugs; ...",
// "error reading body; ...", "error decoding body; ...", "error unmarshalling body; ...".
util::Result<UrlGroupSelection> FetchandDecode(const std::string& url, const std::string& key,
                                               std::chrono::seconds timeout = kRequestTimeout);

}  // namespace ugs
