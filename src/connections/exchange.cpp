#include "connections/exchange.h"

#include <memory>

#include "connections/filter.h"
#include "connections/list_json.h"

namespace connections {
namespace {

// The stored fields of a destination as the file writes them; passwords in the clear.
std::string storedForm(const Connection& connection) {
    auto encoded = encodeConnections({{"", &connection}},
                                     [](const std::string& password) -> util::Result<std::string> { return password; });
    return encoded ? *encoded : std::string();
}

bool sameStored(const Connection& existing, const Connection& imported) {
    Connection compared = existing;
    if (imported.RDP.Password.empty()) compared.RDP.Password.clear();
    if (imported.Bastion.Password.empty()) compared.Bastion.Password.clear();
    return storedForm(compared) == storedForm(imported);
}

}  // namespace

util::Result<std::string> ExportList(const ConnectionList& list, const std::string& tag) {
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
    auto decoded = decodeConnections(content);
    if (!decoded) return std::unexpected(decoded.error());
    for (const auto& [id, connection] : *decoded) {
        if (!connection) return util::Fail("destination " + id + " is null");
        if (connection->ZTNAUrl.empty()) return util::Fail("destination " + id + " has no ztnaurl");
    }
    ImportCounts counts;
    for (const auto& [id, connection] : *decoded) {
        bool present = false;
        for (const auto& [existingId, existing] : list.Connections) {
            if (existing && !existing->UGS && !existing->Temp && sameStored(*existing, *connection)) {
                present = true;
                break;
            }
        }
        if (present) {
            ++counts.skipped;
            continue;
        }
        auto fresh = std::make_shared<Connection>(*connection);
        if (auto added = list.AppendNew(fresh); !added) {
            counts.refused.push_back(added.error().message);
            continue;
        }
        ++counts.added;
    }
    return counts;
}

}  // namespace connections
