#include "connections/exchange.h"

#include <filesystem>
#include <memory>
#include <unordered_set>

#include "connections/filter.h"
#include "connections/list_json.h"
#include "util/xos/dir.h"

namespace connections {
namespace {

// The stored fields of a destination as the file writes them; passwords in the clear.
std::string storedForm(const Connection& connection) {
    auto encoded = encodeConnections({{"", &connection}},
                                     [](const std::string& password) -> util::Result<std::string> { return password; });
    return encoded ? *encoded : std::string();
}

// The stored forms of the list's own destinations, each encoded once. A destination of the file
// is already there when one of them has its stored form once the passwords the file leaves out
// are left out of theirs too; there is a set of forms for each such choice, made when first
// needed. (Encoding both sides for every pair instead took 73 s for 8,000 into 8,000.)
class StoredForms {
public:
    explicit StoredForms(const ConnectionList& list) : list_(list) {}

    bool Contains(const Connection& imported) {
        const int left = leftOut(imported);
        if (!built_[left]) {
            for (const auto& [id, existing] : list_.Connections)
                if (own(existing)) sets_[left].insert(storedForm(without(*existing, left)));
            built_[left] = true;
        }
        return sets_[left].contains(storedForm(imported));
    }

    // `added` joined the list: the sets made so far take it in.
    void Add(const ConnectionPtr& added) {
        if (!own(added)) return;
        for (int left = 0; left < kChoices; ++left)
            if (built_[left]) sets_[left].insert(storedForm(without(*added, left)));
    }

private:
    static constexpr int kRdp = 1, kBastion = 2, kChoices = 4;

    static bool own(const ConnectionPtr& connection) { return connection && !connection->UGS && !connection->Temp; }
    static int leftOut(const Connection& imported) {
        return (imported.RDP.Password.empty() ? kRdp : 0) | (imported.Bastion.Password.empty() ? kBastion : 0);
    }
    static Connection without(Connection connection, int left) {
        if (left & kRdp) connection.RDP.Password.clear();
        if (left & kBastion) connection.Bastion.Password.clear();
        return connection;
    }

    const ConnectionList& list_;
    std::unordered_set<std::string> sets_[kChoices];
    bool built_[kChoices] = {};
};

}  // namespace

util::Result<std::string> ExportList(const ConnectionList& list, const std::string& tag) {
    // An empty export of a list that was never read would pass for the user's destinations.
    if (!list.Loaded)
        return util::Fail("the destination list could not be read at start, so there is nothing to export");
    std::vector<Connection> copies;
    std::vector<std::string> ids;
    for (const auto& [id, connection] : list.Connections) {
        if (!connection || connection->UGS || connection->Temp) continue;
        if (!tag.empty() && !checkMatchTags(connection->Tags, tag)) continue;
        Connection copy = *connection;
        copy.RDP.Password.clear();
        copy.Bastion.Password.clear();
        copies.push_back(std::move(copy));
        ids.push_back(id);
    }
    std::vector<EncodedEntry> entries;  // the map's order: ascending identifiers
    for (size_t i = 0; i < copies.size(); ++i) entries.emplace_back(ids[i], &copies[i]);
    return encodeConnections(
        entries, [](const std::string&) -> util::Result<std::string> { return util::Fail("no password is exported"); });
}

util::Result<ImportCounts> ImportList(ConnectionList& list, std::string_view content) {
    // Its save is refused: what was added would show, then be lost at exit.
    if (!list.Loaded)
        return util::Fail("the destination list could not be read at start, so nothing is imported into it");
    auto decoded = decodeConnections(content);
    if (!decoded) return std::unexpected(decoded.error());
    for (const auto& [id, connection] : *decoded) {
        if (!connection) return util::Fail("destination " + id + " is null");
        if (connection->ZTNAUrl.empty()) return util::Fail("destination " + id + " has no ztnaurl");
    }
    ImportCounts counts;
    StoredForms present(list);
    std::unordered_set<std::string> urls = list.StoredUrls();
    for (const auto& [id, connection] : *decoded) {
        if (present.Contains(*connection)) {
            ++counts.skipped;
            continue;
        }
        auto fresh = std::make_shared<Connection>(*connection);
        if (auto added = list.AppendNew(fresh, urls); !added) {
            counts.refused.push_back(added.error().message);
            continue;
        }
        present.Add(fresh);
        ++counts.added;
    }
    return counts;
}

util::Result<void> SaveImported(const ConnectionList& list, const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (!folder.empty()) {
        if (auto made = xos::MakeHeirs(folder); !made) return made;
    }
    return list.Save(path);
}

}  // namespace connections
