// Turns the user's group selection into destinations. Group destinations are never written to
// the list file. A synchronisation keeps the record of every group destination that is still
// selected (its tunnel, state and output with it), gives it the tags of the new selection, adds
// what is new and removes what left; a click on one group never drops another group's session.
#include <map>
#include <set>
#include <utility>

#include "config/config.h"
#include "connections/connection.h"
#include "connections/tunnel.h"
#include "ugs/ugs.h"

namespace connections {

namespace {

// A list as the log messages print it: "[a b c]".
std::string bracketList(const std::vector<std::string>& items) {
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += ' ';
        text += items[i];
    }
    return text + "]";
}

bool hasMarker(const std::string& url) {
    for (const char* marker : {"-sap", "-rdp", "-ssh", "-tcp"})
        if (url.find(marker) != std::string::npos) return true;
    return false;
}

}  // namespace

std::vector<std::string> ConnectionList::SyncUGS(const ugs::UrlGroupSelection& document, const xlog::Logger& logger,
                                                 config::Config& cfg) {
    // The group destinations of the last synchronisation, by URL. One that is listed again is
    // claimed (kept); those left unclaimed are removed at the end.
    std::map<std::string, std::pair<std::string, ConnectionPtr>> previous;
    for (const auto& [id, connection] : Connections)
        if (connection && connection->UGS) previous.emplace(connection->ZTNAUrl, std::make_pair(id, connection));
    std::set<ConnectionPtr> claimed;
    // A destination of the last synchronisation counts as present only once it is claimed, so
    // the duplicate rule sees the list as if every group destination had been rebuilt.
    auto present = [&](const ConnectionPtr& other) {
        return other && (!other->UGS || claimed.contains(other) || !previous.contains(other->ZTNAUrl));
    };

    std::vector<std::string> selected;
    bool filter = false;
    if (cfg.UrlGroupSelection) {
        selected = cfg.UrlGroupSelection->Selected;
        filter = cfg.UrlGroupSelection->GetFilter();
    }

    std::vector<std::string> filtered;
    std::vector<std::string> appended;
    for (const auto& groupName : selected) {
        std::string groupID;
        if (auto it = document.IDTranslation.find(groupName); it != document.IDTranslation.end()) groupID = it->second;
        auto group = document.GroupSelection.find(groupID);
        if (group == document.GroupSelection.end()) continue;

        for (const auto& url : group->second) {
            if (filter && !hasMarker(url)) {
                filtered.push_back("\n" + url);
                continue;
            }
            ParsedURL parsed = ParseURL(url);
            if (!parsed.Usable) {
                logger.Debug("ugs url not ok " + url);
                continue;
            }
            ConnectionPtr connection = parsed.Connection;
            connection->SapGui.SystemID = "00";
            connection->SapGui.PortPrefix = "32";
            std::string tag = groupName + "/" + connection->AppType.String();
            connection->Tags = {tag};
            connection->UGS = true;

            ConnectionPtr existing;
            for (const auto& [id, other] : Connections) {
                if (present(other) && other->ZTNAUrl == url) {
                    existing = other;
                    break;
                }
            }
            if (!existing) {
                if (auto kept = previous.find(url); kept != previous.end()) {
                    const ConnectionPtr& record = kept->second.second;
                    record->Tags = connection->Tags;
                    claimed.insert(record);
                    appended.push_back("\n" + url);
                    continue;
                }
                if (auto added = AppendNew(connection); !added) logger.Error("", {xlog::Err(added.error())});
                appended.push_back("\n" + url);
                continue;
            }
            logger.Debug("new ugs url " + url + " is duplicate of " + existing->Name + " url: " + existing->ZTNAUrl);
            // Only a destination of an earlier group gains the tag; the user's own and the
            // built-in ones stay as they are.
            if (existing->UGS) existing->Tags.push_back(tag);
        }
    }

    std::vector<std::string> stopped;
    for (const auto& [url, entry] : previous) {
        const auto& [id, connection] = entry;
        if (claimed.contains(connection)) continue;
        if (connection->Cmd && !connection->Cmd->Exited()) stopped.push_back(ShownName(*connection));
        RemoveExisting(id, logger);
    }

    logger.Debug("filtered ugs urls: " + bracketList(filtered));
    logger.Debug("successfully append ugs url " + bracketList(appended));
    (void)cfg.Save();
    return stopped;
}

}  // namespace connections
