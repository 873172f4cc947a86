#include "ui/quick_match.h"

#include <algorithm>
#include <array>
#include <map>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

namespace ui {

namespace {

void lowerInPlace(std::span<char> text) {
    for (char& ch : text) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
}

}  // namespace

std::string QuickLower(std::string_view text) {
    std::string lower(text);
    lowerInPlace(lower);
    return lower;
}

namespace {

// RankField, when only a rank better than `bound` matters (anything else gives None).
QuickRank rankBetter(std::string_view field, std::string_view query, QuickRank bound) {
    if (query.size() > field.size()) return QuickRank::None;
    if (field.starts_with(query)) return field.size() == query.size() ? QuickRank::Exact : QuickRank::Prefix;
    if (bound <= QuickRank::Inside) return QuickRank::None;
    if (field.find(query) != std::string_view::npos) return QuickRank::Inside;
    if (bound <= QuickRank::Scattered) return QuickRank::None;
    size_t at = 0;
    for (char ch : query) {
        at = field.find(ch, at);
        if (at == std::string_view::npos) return QuickRank::None;
        ++at;
    }
    return QuickRank::Scattered;
}

}  // namespace

QuickRank RankField(std::string_view field, std::string_view query) {
    return rankBetter(field, query, QuickRank::None);
}

QuickIndex::QuickIndex(std::vector<QuickCandidate> candidates) : candidates_(std::move(candidates)) {
    bytes_.reserve(candidates_.size());
    firstField_.reserve(candidates_.size() + 1);
    auto add = [this](std::string_view field) {
        fieldStart_.push_back(static_cast<uint32_t>(text_.size()));
        const size_t at = text_.size();
        text_ += field;
        lowerInPlace(std::span(text_).subspan(at));
    };
    for (const auto& c : candidates_) {
        firstField_.push_back(static_cast<uint32_t>(fieldStart_.size()));
        const size_t start = text_.size();
        add(c.Name);
        add(c.Url);
        for (const auto& tag : c.Tags) add(tag);
        bytes_.push_back(Bytes(std::string_view(text_).substr(start)));
    }
    firstField_.push_back(static_cast<uint32_t>(fieldStart_.size()));
    fieldStart_.push_back(static_cast<uint32_t>(text_.size()));
    // The index may be kept long (QuickIndexCache): it holds no room to grow.
    text_.shrink_to_fit();
    fieldStart_.shrink_to_fit();
}

uint64_t QuickIndex::Bytes(std::string_view text) {
    uint64_t bytes = 0;
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        // Letters and digits get a bit each; the rest share the remaining 28.
        unsigned bit = 36u + b % 28u;
        if (b >= 'a' && b <= 'z') {
            bit = b - 'a';
        } else if (b >= '0' && b <= '9') {
            bit = 26u + (b - '0');
        }
        bytes |= uint64_t{1} << bit;
    }
    return bytes;
}

QuickIndex QuickIndex::FromList(const connections::ConnectionList& list) {
    std::vector<QuickCandidate> candidates;
    candidates.reserve(list.Connections.size());
    for (auto& key : list.SortConnections()) {
        const auto& c = list.Connections.at(key);
        if (!c || c->Hidden) continue;
        candidates.push_back({std::move(key), c->Name, c->ZTNAUrl, c->Tags});
    }
    return QuickIndex(std::move(candidates));
}

namespace {

// What the kept index knows of an entry besides its identifier.
enum Shape : uint32_t { kNull = 0, kHidden = 1, kShown = 2 };
Shape shapeOf(const connections::Connection* c) { return !c ? kNull : c->Hidden ? kHidden : kShown; }

// The check waits on memory: map nodes, records and their strings lie scattered, and each is
// read once. A map walked as one chain of nodes waits for each node in turn, so it is walked
// as up to kChains stretches side by side (of kPerChain entries at least), comparing the keys
// on the way; the records found are then compared in order, with the record kAhead entries on
// and the strings of the one half as far already asked for.
constexpr size_t kChains = 16;
constexpr size_t kPerChain = 512;
constexpr size_t kAhead = 32;
// Below this many entries the check takes well under a millisecond: a thread would cost more
// than it saves.
constexpr size_t kSharedFrom = 20000;

// A string's bytes may lie across two cache lines: both are asked for.
void prefetchText(std::string_view text) {
    __builtin_prefetch(text.data());
    if (!text.empty()) __builtin_prefetch(text.data() + text.size() - 1);
}

void prefetchRecord(const connections::Connection* c) {
    if (!c) return;
    __builtin_prefetch(&c->Name);
    __builtin_prefetch(&c->ZTNAUrl);
    __builtin_prefetch(&c->Hidden);
    __builtin_prefetch(&c->Tags);
}

void prefetchStrings(const connections::Connection* c) {
    if (!c) return;
    prefetchText(c->Name);
    prefetchText(c->ZTNAUrl);
    if (!c->Tags.empty()) {
        __builtin_prefetch(c->Tags.data());
        __builtin_prefetch(&c->Tags.back());
    }
}

}  // namespace

std::string_view QuickIndexCache::keyAt(size_t position) const {
    const uint32_t begin = position == 0 ? 0 : keyEnd_[position - 1];
    return std::string_view(keys_).substr(begin, keyEnd_[position] - begin);
}

size_t QuickIndexCache::stretchEnd(size_t j) const {
    return j + 1 < chainStart_.size() ? chainStart_[j + 1] : keyEnd_.size();
}

bool QuickIndexCache::walkStretches(const Map& map, size_t first, size_t end) const {
    std::array<Map::const_iterator, kChains> at;
    size_t longest = 0;
    for (size_t j = first; j < end; ++j) {
        at[j] = j == 0 ? map.begin() : map.lower_bound(chainKey_[j]);
        longest = std::max(longest, stretchEnd(j) - chainStart_[j]);
    }
    for (size_t step = 0; step < longest; ++step) {
        for (size_t j = first; j < end; ++j) {
            const size_t position = chainStart_[j] + step;
            if (position >= stretchEnd(j)) continue;
            if (at[j] == map.end() || at[j]->first != keyAt(position)) return false;
            walked_[position] = at[j]->second.get();
            ++at[j];
        }
    }
    return true;
}

bool QuickIndexCache::holdsStretches(const Map& map, size_t first, size_t end) const {
    if (!walkStretches(map, first, end)) return false;
    const std::string_view text = text_;
    size_t at = chainText_[first], size = chainSizes_[first];
    const size_t sizesEnd = end < chainSizes_.size() ? chainSizes_[end] : sizes_.size();
    // The next kept number; past the stretches, one no field has.
    auto nextSize = [&]() -> uint64_t { return size < sizesEnd ? sizes_[size++] : UINT64_MAX; };
    // Compares the next kept field with `field` and moves past it.
    auto next = [&](std::string_view field) {
        if (nextSize() != field.size()) return false;
        const bool equal = text.substr(at, field.size()) == field;
        at += field.size();
        return equal;
    };
    const size_t from = chainStart_[first], to = stretchEnd(end - 1);
    for (size_t i = from; i < to; ++i) {
        if (i + kAhead < to) prefetchRecord(walked_[i + kAhead]);
        if (i + kAhead / 2 < to) prefetchStrings(walked_[i + kAhead / 2]);
        const connections::Connection* c = walked_[i];
        const Shape shape = shapeOf(c);
        if (nextSize() != shape) return false;
        if (shape != kShown) continue;
        if (!next(c->Name) || !next(c->ZTNAUrl) || nextSize() != c->Tags.size()) return false;
        for (const auto& tag : c->Tags) {
            if (!next(tag)) return false;
        }
    }
    return size == sizesEnd;
}

bool QuickIndexCache::Holds(const connections::ConnectionList& list) const {
    // The walks meet the kept keys, which are distinct, as many as the map has: together they
    // met every entry once, in order.
    if (!index_ || list.Connections.size() != keyEnd_.size()) return false;
    walked_.resize(keyEnd_.size());
    const size_t chains = chainStart_.size();
    if (chains == 0) return true;  // both empty
    const size_t half = chains / 2;
    if (keyEnd_.size() < kSharedFrom || half == 0) return holdsStretches(list.Connections, 0, chains);
    // The upper half of the stretches on a thread of its own; this one takes the lower half.
    // The records are not written meanwhile: this thread, their only writer, waits here.
    bool upper = false;
    std::thread other;
    try {
        other = std::thread([&] { upper = holdsStretches(list.Connections, half, chains); });
    } catch (const std::system_error&) {
        return holdsStretches(list.Connections, 0, chains);
    }
    const bool lower = holdsStretches(list.Connections, 0, half);
    other.join();
    return lower && upper;
}

std::shared_ptr<const QuickIndex> QuickIndexCache::Get(const connections::ConnectionList& list) {
    if (Holds(list)) return index_;
    *this = QuickIndexCache();  // the old index and the new one need not both be held here
    const size_t entries = list.Connections.size();
    const size_t chains = std::clamp<size_t>(entries / kPerChain, 1, kChains);
    keyEnd_.reserve(entries);
    auto keep = [this](std::string_view field) {
        text_ += field;
        sizes_.push_back(static_cast<uint32_t>(field.size()));
    };
    for (const auto& [id, connection] : list.Connections) {
        const size_t position = keyEnd_.size();
        if (chainStart_.size() < chains && position == entries * chainStart_.size() / chains) {
            chainStart_.push_back(position);
            chainKey_.push_back(id);
            chainSizes_.push_back(sizes_.size());
            chainText_.push_back(text_.size());
        }
        keys_ += id;
        keyEnd_.push_back(static_cast<uint32_t>(keys_.size()));
        const Shape shape = shapeOf(connection.get());
        sizes_.push_back(shape);
        if (shape != kShown) continue;
        keep(connection->Name);
        keep(connection->ZTNAUrl);
        sizes_.push_back(static_cast<uint32_t>(connection->Tags.size()));
        for (const auto& tag : connection->Tags) keep(tag);
    }
    keys_.shrink_to_fit();
    text_.shrink_to_fit();
    sizes_.shrink_to_fit();
    index_ = std::make_shared<const QuickIndex>(QuickIndex::FromList(list));
    return index_;
}

QuickRank QuickIndex::Rank(size_t index, std::string_view lowerQuery, uint64_t queryBytes) const {
    if ((bytes_[index] & queryBytes) != queryBytes) return QuickRank::None;
    QuickRank best = QuickRank::None;
    const std::string_view text = text_;
    for (uint32_t f = firstField_[index]; f < firstField_[index + 1]; ++f) {
        const std::string_view field = text.substr(fieldStart_[f], fieldStart_[f + 1] - fieldStart_[f]);
        best = std::min(best, rankBetter(field, lowerQuery, best));
        if (best == QuickRank::Exact) break;
    }
    return best;
}

std::vector<size_t> QuickMatch(const QuickIndex& index, std::string_view query, size_t limit,
                               const std::vector<uint32_t>* within, std::vector<uint32_t>* matched) {
    const size_t count = within ? within->size() : index.Size();
    auto candidate = [&](size_t i) -> uint32_t { return within ? (*within)[i] : static_cast<uint32_t>(i); };
    std::vector<size_t> best;
    if (query.empty()) {
        for (size_t i = 0; i < count && (matched || best.size() < limit); ++i) {
            if (best.size() < limit) best.push_back(candidate(i));
            if (matched) matched->push_back(candidate(i));
        }
        return best;
    }
    const std::string lower = QuickLower(query);
    const uint64_t bytes = QuickIndex::Bytes(lower);
    // Rank first, candidate second: equal ranks keep the given order.
    std::vector<std::pair<QuickRank, uint32_t>> hits;
    hits.reserve(count);
    if (matched) matched->reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t c = candidate(i);
        const QuickRank rank = index.Rank(c, lower, bytes);
        if (rank == QuickRank::None) continue;
        hits.emplace_back(rank, c);
        if (matched) matched->push_back(c);
    }
    const size_t shown = std::min(limit, hits.size());
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(shown), hits.end());
    best.reserve(shown);
    for (size_t i = 0; i < shown; ++i) best.push_back(hits[i].second);
    return best;
}

std::vector<size_t> QuickMatcher::Match(std::string_view query, size_t limit) {
    const std::string lower = QuickLower(query);
    // Whatever matches the longer text matched every prefix of it too.
    while (!steps_.empty() && !lower.starts_with(steps_.back().first)) steps_.pop_back();
    if (lower.empty()) return QuickMatch(index_, lower, limit);
    const std::vector<uint32_t>* within = steps_.empty() ? nullptr : &steps_.back().second;
    std::vector<uint32_t> matched;
    auto best = QuickMatch(index_, lower, limit, within, &matched);
    if (steps_.empty() || steps_.back().first != lower) steps_.emplace_back(lower, std::move(matched));
    return best;
}

}  // namespace ui
