// The ranking behind quick connect: which destinations a typed text names, best first. A
// destination matches when the text, ignoring ASCII letter case, is a subsequence of its name,
// its host name or one of its tags. Matches rank by how they match their best field: the
// whole field, then its start, then a run anywhere inside it, then scattered letters; equal
// ranks keep the order the candidates were given in (display order).
//
// QuickIndex is built once from a snapshot of the list and is then read-only; QuickMatcher
// remembers the matches of the texts typed so far, so a keystroke that extends the text only
// re-checks the destinations that matched before it. Both are plain values for one thread.
// QuickIndexCache keeps the index of a list between openings of the palette.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connections/connection.h"

namespace ui {

struct QuickCandidate {
    std::string Key;  // the destination's identifier in the list
    std::string Name;
    std::string Url;
    std::vector<std::string> Tags;
};

// How a text matches a field; lower is better.
enum class QuickRank : uint8_t { Exact = 0, Prefix = 1, Inside = 2, Scattered = 3, None = 4 };

// How `query` matches `field`, both already lower-case.
QuickRank RankField(std::string_view field, std::string_view query);

class QuickIndex {
public:
    // `candidates` in the order equal ranks are shown in.
    explicit QuickIndex(std::vector<QuickCandidate> candidates);
    // The destinations of `list` that any filter may show (not hidden), in display order.
    static QuickIndex FromList(const connections::ConnectionList& list);

    size_t Size() const { return candidates_.size(); }
    const QuickCandidate& At(size_t index) const { return candidates_[index]; }
    // The best rank of any field of candidate `index` for a lower-case query.
    QuickRank Rank(size_t index, std::string_view lowerQuery) const {
        return Rank(index, lowerQuery, Bytes(lowerQuery));
    }
    // The same with the query's Bytes computed once by the caller.
    QuickRank Rank(size_t index, std::string_view lowerQuery, uint64_t queryBytes) const;
    // The 64-bit fold of a text's bytes that Rank compares with the candidate's.
    static uint64_t Bytes(std::string_view text);

private:
    std::vector<QuickCandidate> candidates_;
    // Every field of every candidate (name, URL, tags), lower-case, one after the other in one
    // buffer: a scan of the list reads memory in order. Field f is text_[fieldStart_[f],
    // fieldStart_[f + 1]); candidate i has the fields firstField_[i] to firstField_[i + 1] - 1.
    std::string text_;
    std::vector<uint32_t> fieldStart_;
    std::vector<uint32_t> firstField_;
    // Per candidate, the bytes of all its fields folded onto 64 bits: a query with a byte the
    // candidate lacks is passed over without looking at its fields.
    std::vector<uint64_t> bytes_;
};

// The best `limit` candidates of `index` for `query`, best first, as indices into `index`. An
// empty query names every candidate (in their order). `within`, when given, holds the only
// candidates to look at (ascending); `matched`, when given, receives every matching one.
std::vector<size_t> QuickMatch(const QuickIndex& index, std::string_view query, size_t limit,
                               const std::vector<uint32_t>* within = nullptr, std::vector<uint32_t>* matched = nullptr);

// QuickMatch over one index while the user types.
class QuickMatcher {
public:
    explicit QuickMatcher(const QuickIndex& index) : index_(index) {}
    std::vector<size_t> Match(std::string_view query, size_t limit);

private:
    const QuickIndex& index_;
    // The lower-case texts matched so far, each a prefix of the next, with their matches.
    std::vector<std::pair<std::string, std::vector<uint32_t>>> steps_;
};

// The index of a list, kept while the list shows the same destinations. Records are edited in
// place and the list has no change counter, so every Get checks the whole list against what
// the kept index was built from: every entry of the map in order, its identifier, whether it
// is shown, and a shown one's name, host name and tags, which decide the index entirely. Any
// difference, by whatever path, builds a new index. A handed-out index is never changed: an
// open palette keeps ranking its own snapshot. One thread calls it; a large list's check is
// shared with a second thread of its own, which ends before the check returns (the check waits
// on memory, and two cores wait on twice as many reads at once).
class QuickIndexCache {
public:
    std::shared_ptr<const QuickIndex> Get(const connections::ConnectionList& list);
    // True when the kept index is the one FromList(list) would build now.
    bool Holds(const connections::ConnectionList& list) const;

private:
    using Map = std::map<std::string, connections::ConnectionPtr>;
    // Whether the stretches [first, end) of `map` hold what was kept of them.
    bool holdsStretches(const Map& map, size_t first, size_t end) const;
    // The record of every entry of those stretches, in order, into walked_; false when the
    // map no longer has their kept keys.
    bool walkStretches(const Map& map, size_t first, size_t end) const;
    size_t stretchEnd(size_t j) const;
    std::string_view keyAt(size_t position) const;

    std::shared_ptr<const QuickIndex> index_;
    // The keys of the map, in order, one after the other; keyEnd_ has where each one ends.
    std::string keys_;
    std::vector<uint32_t> keyEnd_;
    // Per entry of the map, in order: for a shown destination its name, host name and tags, one
    // after the other in text_; sizes_ has, in the same order, the entry's Shape
    // (quick_match.cpp), then for a shown destination the sizes of its name and host name, its
    // number of tags and their sizes.
    std::string text_;
    std::vector<uint32_t> sizes_;
    // Where the stretches of the map that are walked side by side begin: positions, keys, and
    // where their entries start in sizes_ and text_.
    std::vector<size_t> chainStart_;
    std::vector<std::string> chainKey_;
    std::vector<size_t> chainSizes_;
    std::vector<size_t> chainText_;
    // The check's scratch: the records the walk found, by position; read only during Holds.
    mutable std::vector<const connections::Connection*> walked_;
};

std::string QuickLower(std::string_view text);

}  // namespace ui
