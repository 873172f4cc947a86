// Which destinations a view shows and in which order.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connections/connection.h"
#include "util/error.h"

namespace connections {

// A compiled regular expression (PCRE2 with JIT, UTF-8, no options: case-sensitive, matching
// anywhere in the subject). Copies share the compiled code; any thread may match.
class Regex {
public:
    // Error: "error compiling regular expression at offset <n>: <reason>".
    static util::Result<Regex> Compile(std::string pattern);

    const std::string& Pattern() const { return pattern_; }
    // True when the expression matches somewhere in `subject`. An engine error (such as the
    // match limit on a runaway pattern) counts as no match.
    bool Match(std::string_view subject) const;

    struct Code;

private:
    std::string pattern_;
    std::shared_ptr<const Code> code_;
};

// The selection of one view: a tag path (empty: no tag condition) and an optional search
// expression.
struct FilterInfo {
    std::string Tag;
    std::optional<connections::Regex> Regex;
};

// True when one of `tags` lies at or under `tagPath`: its first n "/"-separated segments
// equal the n segments of the path (empty segments count, case matters).
bool checkMatchTags(const std::vector<std::string>& tags, const std::string& tagPath);

// Sorting of destinations for display.
struct connectionMapper {
    std::string_view Uuid;
    std::string_view Name;
    std::string_view Url;
};

// Answers whether the first sorts before the second.
using By = bool (*)(const connectionMapper&, const connectionMapper&);

struct connectionSorter {
    std::vector<connectionMapper> connections;
    std::vector<By> by;

    size_t Len() const { return connections.size(); }
    // Keys in priority order: the first key that tells the two apart decides; the last key's
    // answer is final.
    bool Less(size_t i, size_t j) const { return less(connections[i], connections[j]); }
    void Swap(size_t i, size_t j) { std::swap(connections[i], connections[j]); }
    void Sort();

    bool less(const connectionMapper& a, const connectionMapper& b) const;
};

bool byName(const connectionMapper& a, const connectionMapper& b);
bool byUrl(const connectionMapper& a, const connectionMapper& b);

// The 70 built-in destinations, in their fixed order; each call makes new records.
std::vector<ConnectionPtr> presets();

}  // namespace connections
