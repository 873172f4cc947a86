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
    std::sort(connections.begin(), connections.end(),
              [this](const connectionMapper& a, const connectionMapper& b) { return less(a, b); });
}

namespace {

// Display order of the given destinations: by name, then by host name, in byte order.
std::vector<std::string> sortedIdentifiers(std::vector<connectionMapper> mapped) {
    connectionSorter sorter{std::move(mapped), {byName, byUrl}};
    sorter.Sort();
    std::vector<std::string> ids;
    ids.reserve(sorter.Len());
    for (const auto& m : sorter.connections) ids.emplace_back(m.Uuid);
    return ids;
}

}  // namespace

std::vector<std::string> ConnectionList::SortConnections() const {
    std::vector<connectionMapper> mapped;
    mapped.reserve(Connections.size());
    for (const auto& [id, connection] : Connections)
        if (connection) mapped.push_back({id, connection->Name, connection->ZTNAUrl});
    return sortedIdentifiers(std::move(mapped));
}

std::vector<std::string> ConnectionList::GetFiltered(const FilterInfo& filter) const {
    // The passing destinations are sorted in place of a temporary list of copies.
    std::vector<connectionMapper> mapped;
    for (const auto& [id, connection] : Connections)
        if (connection && connection->CheckFilter(filter)) mapped.push_back({id, connection->Name, connection->ZTNAUrl});
    return sortedIdentifiers(std::move(mapped));
}

}  // namespace connections
