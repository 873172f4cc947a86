// Filters, tag tests and the display order of destinations.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

#include "connections/filter.h"

namespace connections {

struct Regex::Code {
    pcre2_code* code = nullptr;
    bool jit = false;
    ~Code() { pcre2_code_free(code); }
};

namespace {

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// One ovector pair is enough to learn whether there is a match (a result of 0 means "matched,
// ovector too small"), so one match block per thread serves every pattern.
pcre2_match_data* threadMatchData() {
    thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(pcre2_match_data_create(1, nullptr));
    return data.get();
}

}  // namespace

util::Result<Regex> Regex::Compile(std::string pattern) {
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &errorCode, &errorOffset, nullptr);
    if (!code) {
        PCRE2_UCHAR reason[256];
        pcre2_get_error_message(errorCode, reason, sizeof reason);
        return util::Fail("error compiling regular expression at offset " + std::to_string(errorOffset) + ": " +
                          reinterpret_cast<const char*>(reason));
    }
    auto compiled = std::make_shared<Code>();
    compiled->code = code;
    // Without JIT (unsupported platform, no executable memory) the interpreter still works.
    compiled->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    Regex regex;
    regex.pattern_ = std::move(pattern);
    regex.code_ = std::move(compiled);
    return regex;
}

bool Regex::Match(std::string_view subject) const {
    if (!code_) return false;
    pcre2_match_data* data = threadMatchData();
    if (!data) return false;
    auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
    int rc = code_->jit ? pcre2_jit_match(code_->code, text, subject.size(), 0, 0, data, nullptr)
                        : pcre2_match(code_->code, text, subject.size(), 0, 0, data, nullptr);
    return rc >= 0;
}

bool checkMatchTags(const std::vector<std::string>& tags, const std::string& tagPath) {
    // The first n segments of a tag, joined again, equal the n-segment path exactly when the
    // tag is the path or continues it with a "/".
    for (const auto& tag : tags) {
        if (!tag.starts_with(tagPath)) continue;
        if (tag.size() == tagPath.size() || tag[tagPath.size()] == '/') return true;
    }
    return false;
}

bool Connection::CheckFilter(const FilterInfo& filter) const {
    if (Hidden) return false;
    if (!filter.Tag.empty() && !checkMatchTags(Tags, filter.Tag)) return false;
    if (!filter.Regex || filter.Regex->Pattern().empty()) return true;
    const Regex& regex = *filter.Regex;
    return regex.Match(Name) || regex.Match(AppType.value) || regex.Match(ZTNAUrl) || regex.Match(Port) ||
           regex.Match(IP);
}

bool byName(const connectionMapper& a, const connectionMapper& b) { return a.Name < b.Name; }
bool byUrl(const connectionMapper& a, const connectionMapper& b) { return a.Url < b.Url; }

bool connectionSorter::less(const connectionMapper& a, const connectionMapper& b) const {
    if (by.empty()) return false;
    for (size_t k = 0; k + 1 < by.size(); ++k) {
        if (by[k](a, b)) return true;
        if (by[k](b, a)) return false;
    }
    return by.back()(a, b);
}

void connectionSorter::Sort() {
    // The display order's two keys are compared in one pass over each name; the general
    // path asks each key twice whenever it does not say "before".
    if (by.size() == 2 && by[0] == byName && by[1] == byUrl) {
        std::sort(connections.begin(), connections.end(), [](const connectionMapper& a, const connectionMapper& b) {
            int name = a.Name.compare(b.Name);
            return name != 0 ? name < 0 : a.Url < b.Url;
        });
        return;
    }
    std::sort(connections.begin(), connections.end(),
              [this](const connectionMapper& a, const connectionMapper& b) { return less(a, b); });
}

// The display order of the whole list, with what it was made from: the records' addresses and,
// in one buffer, their identifiers, names and host names in the map's order. It stays valid
// while the map holds exactly those records under those identifiers with those names, and the
// same host names where a name is shared (a host name orders only records of one name), which a
// pass over the map checks (no copy, no sort); any change there, by whatever path, makes it
// again. The buffer is read in order, so the check costs little beyond the record reads the
// filter makes anyway.
//
// The walk waits on memory: map nodes, records and their strings lie scattered. The order knows
// where each of them was when it was made, so the walk asks for those of the entries a little
// ahead while it checks the current one. A prefetch is only a hint: where something has moved
// since, the check still reads it where it is now.
struct ConnectionList::DisplayOrder {
    struct Entry {
        const Connection* connection;  // null: a null entry of the map, never shown
        size_t offset, idSize, nameSize, urlSize;
        uint32_t rank;        // its place in `ordered`
        bool shared = false;  // another record has the same name: the host name orders them
        // Where the map's node, its identifier's bytes, the record's later fields and its name
        // and host name were when the order was made: what the walk asks for ahead.
        const void* node = nullptr;
        const char* idBytes = nullptr;
        const void* urlField = nullptr;
        const void* tagsField = nullptr;
        const char* nameBytes = nullptr;
        const char* urlBytes = nullptr;
    };
    // How many entries ahead the walk asks for the memory it will read.
    static constexpr size_t kAhead = 16;
    std::string text;
    std::vector<Entry> entries;        // the map's order
    std::vector<std::string> ordered;  // identifiers of the non-null entries: by name, then host name, byte order

    std::string_view id(const Entry& e) const { return std::string_view(text).substr(e.offset, e.idSize); }
    std::string_view name(const Entry& e) const {
        return std::string_view(text).substr(e.offset + e.idSize, e.nameSize);
    }
    std::string_view url(const Entry& e) const {
        return std::string_view(text).substr(e.offset + e.idSize + e.nameSize, e.urlSize);
    }

    // Walks the map beside the entries, handing each shown record with its rank to `visit`;
    // false as soon as the map differs from what the order was made from.
    template <class Visit>
    bool Walk(const std::map<std::string, ConnectionPtr>& connections, Visit visit) const {
        if (connections.size() != entries.size()) return false;
        size_t i = 0;
        for (const auto& [key, connection] : connections) {
            if (i + kAhead < entries.size()) askAhead(entries[i + kAhead]);
            const Entry& e = entries[i++];
            if (e.connection != connection.get() || id(e) != key) return false;
            if (!connection) continue;
            if (connection->Name != name(e) || (e.shared && connection->ZTNAUrl != url(e))) return false;
            visit(*connection, e.rank);
        }
        return true;
    }

    static void askAhead(const Entry& e) {
        // The tree's links, which the walk follows, lie just before the entry in its node (32
        // bytes in the standard library we build with).
        __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(e.node) - 32));
        __builtin_prefetch(e.node);
        __builtin_prefetch(e.idBytes);
        if (!e.connection) return;
        __builtin_prefetch(e.connection);
        __builtin_prefetch(e.urlField);
        __builtin_prefetch(e.tagsField);
        __builtin_prefetch(e.nameBytes);
        __builtin_prefetch(e.urlBytes);
    }

    static std::shared_ptr<const DisplayOrder> Of(const std::map<std::string, ConnectionPtr>& connections) {
        auto order = std::make_shared<DisplayOrder>();
        std::vector<uint32_t> shown;
        order->entries.reserve(connections.size());
        order->text.reserve(connections.size() * 84);
        for (const auto& entry : connections) {
            const auto& [key, connection] = entry;
            Entry e{connection.get(), order->text.size(), key.size(), 0, 0, 0};
            e.node = &entry;
            e.idBytes = key.data();
            order->text += key;
            if (connection) {
                e.nameSize = connection->Name.size();
                e.urlSize = connection->ZTNAUrl.size();
                e.urlField = &connection->ZTNAUrl;
                e.tagsField = &connection->Tags;
                e.nameBytes = connection->Name.data();
                e.urlBytes = connection->ZTNAUrl.data();
                order->text += connection->Name;
                order->text += connection->ZTNAUrl;
                shown.push_back(static_cast<uint32_t>(order->entries.size()));
            }
            order->entries.push_back(e);
        }
        // Names and host names compared in the one buffer stay in cache; equal pairs keep the
        // map's order.
        const DisplayOrder& o = *order;
        std::sort(shown.begin(), shown.end(), [&o](uint32_t a, uint32_t b) {
            const int byName = o.name(o.entries[a]).compare(o.name(o.entries[b]));
            if (byName != 0) return byName < 0;
            const int byUrl = o.url(o.entries[a]).compare(o.url(o.entries[b]));
            return byUrl != 0 ? byUrl < 0 : a < b;
        });
        for (size_t k = 1; k < shown.size(); ++k) {
            Entry& before = order->entries[shown[k - 1]];
            Entry& after = order->entries[shown[k]];
            if (o.name(before) == o.name(after)) before.shared = after.shared = true;
        }
        order->ordered.reserve(shown.size());
        for (uint32_t index : shown) {
            order->entries[index].rank = static_cast<uint32_t>(order->ordered.size());
            order->ordered.emplace_back(o.id(order->entries[index]));
        }
        return order;
    }
};

template <class Visit, class Restart>
std::shared_ptr<const ConnectionList::DisplayOrder> ConnectionList::walkInOrder(Visit visit, Restart restart) const {
    std::lock_guard lock(*orderMutex_);
    // Mostly the kept order still holds and the one pass both checks it and visits.
    if (order_ && order_->Walk(Connections, visit)) return order_;
    restart();  // what was visited belongs to the old order
    order_ = DisplayOrder::Of(Connections);
    order_->Walk(Connections, visit);
    return order_;
}

std::vector<std::string> ConnectionList::SortConnections() const {
    return walkInOrder([](const Connection&, uint32_t) {}, [] {})->ordered;
}

std::vector<std::string> ConnectionList::GetFiltered(const FilterInfo& filter) const {
    // The records are tested in the map's order, as they lie in memory, and marked at their
    // place in the kept order; the passing identifiers are then taken in that order: no sort.
    std::vector<uint8_t> passed(Connections.size());
    const auto order = walkInOrder(
        [&](const Connection& c, uint32_t rank) {
            if (c.CheckFilter(filter)) passed[rank] = 1;
        },
        [&] { std::fill(passed.begin(), passed.end(), 0); });
    std::vector<std::string> ids;
    for (size_t rank = 0; rank < passed.size() && rank < order->ordered.size(); ++rank)
        if (passed[rank]) ids.push_back(order->ordered[rank]);
    return ids;
}

}  // namespace connections
