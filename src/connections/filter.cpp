// Filters, tag tests and the display order of destinations.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>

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

namespace {

// Collects the sort keys of the chosen destinations. The names and host names are copied
// into one buffer: comparing them there stays in cache, while following each record's own
// strings costs a cache miss per comparison on large lists.
class SortKeys {
public:
    explicit SortKeys(size_t expected) {
        refs_.reserve(expected);
        buffer_.reserve(expected * 48);
    }
    void Add(const std::string& id, const Connection& c) {
        refs_.push_back({&id, buffer_.size(), c.Name.size(), c.ZTNAUrl.size()});
        buffer_ += c.Name;
        buffer_ += c.ZTNAUrl;
    }
    // Display order: by name, then by host name, in byte order.
    std::vector<std::string> SortedIdentifiers() && {
        std::vector<connectionMapper> mapped;
        mapped.reserve(refs_.size());
        std::string_view all = buffer_;
        for (const auto& r : refs_)
            mapped.push_back({*r.id, all.substr(r.offset, r.nameSize), all.substr(r.offset + r.nameSize, r.urlSize)});
        connectionSorter sorter{std::move(mapped), {byName, byUrl}};
        sorter.Sort();
        std::vector<std::string> ids;
        ids.reserve(sorter.Len());
        for (const auto& m : sorter.connections) ids.emplace_back(m.Uuid);
        return ids;
    }

private:
    struct Ref {
        const std::string* id;
        size_t offset, nameSize, urlSize;
    };
    std::vector<Ref> refs_;
    std::string buffer_;
};

}  // namespace

std::vector<std::string> ConnectionList::SortConnections() const {
    SortKeys keys(Connections.size());
    for (const auto& [id, connection] : Connections)
        if (connection) keys.Add(id, *connection);
    return std::move(keys).SortedIdentifiers();
}

std::vector<std::string> ConnectionList::GetFiltered(const FilterInfo& filter) const {
    // Only the keys of the passing destinations are collected, no temporary list of copies.
    SortKeys keys(filter.Regex || !filter.Tag.empty() ? 0 : Connections.size());
    for (const auto& [id, connection] : Connections)
        if (connection && connection->CheckFilter(filter)) keys.Add(id, *connection);
    return std::move(keys).SortedIdentifiers();
}

}  // namespace connections
