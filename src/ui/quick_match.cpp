#include "ui/quick_match.h"

#include <algorithm>
#include <utility>

namespace ui {

std::string QuickLower(std::string_view text) {
    std::string lower(text);
    for (char& ch : lower) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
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
        text_ += QuickLower(field);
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
    for (const auto& key : list.SortConnections()) {
        const auto& c = list.Connections.at(key);
        if (!c || c->Hidden) continue;
        candidates.push_back({key, c->Name, c->ZTNAUrl, c->Tags});
    }
    return QuickIndex(std::move(candidates));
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
        for (size_t i = 0; i < count; ++i) {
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
