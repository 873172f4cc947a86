// Reading, writing and changing the destination list.
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <unordered_set>

#include "connections/connection.h"
#include "connections/list_json.h"
#include "connections/secrets.h"
#include "util/xos/dir.h"
#include "util/xos/file.h"

namespace connections {
namespace {

// Far above any real list (a thousand destinations take about 300 KiB); bounds what a wrong
// file (a link to a device, a log renamed into place) can cost.
constexpr size_t kMaxListBytes = 64u << 20;

// A random version-4 UUID in its lower-case 36-character form.
util::Result<std::string> newIdentifier() {
    unsigned char b[16];
    // RAND_bytes returns 1 only on success; after another result the buffer holds nothing usable,
    // so no identifier is made.
    if (RAND_bytes(b, sizeof b) != 1) return util::Fail("error generating identifier: random source failed");
    // The high half of byte 6 carries the version and the top two bits of byte 8 the variant: 0xa7
    // becomes 0x47 and 0xff becomes 0xbf. The other 122 bits stay random.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    // 32 hex digits, 4 hyphens and the closing NUL make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return std::string(text);
}

}  // namespace

// Empty content gives an empty list instead of a parse error, so a file of zero bytes loads.
// Passwords come out as stored; opening them is left to the NewList that is given a key file.
util::Result<ConnectionList> newlist(std::string_view content) {
    ConnectionList list;
    if (content.empty()) return list;
    auto decoded = decodeConnections(content);
    if (!decoded) return util::Wrap("Unable to unmarshal json; ", decoded.error());
    list.Connections = std::move(*decoded);
    return list;
}

util::Result<ConnectionList> NewList(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return util::Wrap("error viewing connections file; ", xos::PathError("stat", path, errno));
    auto content = xos::ReadFile(path, kMaxListBytes);
    if (!content) return util::Wrap("Unable to read in connections.json; ", content.error());
    return newlist(*content);
}

util::Result<ConnectionList> NewList(const std::string& path, const std::string& keyfile, const xlog::Logger& logger) {
    auto list = NewList(path);
    if (!list) return list;
    // Kept for Save, which seals the passwords with this key file.
    list->KeyFile = keyfile;
    openPasswords(list->Connections, keyfile, logger);
    return list;
}

// The whole text is built in memory before the target is touched, so a password that cannot be
// sealed ends the save with the file unchanged.
util::Result<void> ConnectionList::Save(const std::string& path) const {
    if (!Loaded)
        return util::Fail(
            "error viewing connections file; the file could not be read at start, so it is not overwritten");

    std::vector<EncodedEntry> entries;
    entries.reserve(Connections.size());
    // Records flagged UGS or Temp, and null pointers, stay out of the file. `entries` holds bare
    // pointers to records owned by Connections, so the map must keep them until the text is
    // encoded.
    for (const auto& [id, connection] : Connections)
        if (connection && !connection->UGS && !connection->Temp) entries.emplace_back(id, connection.get());

    PasswordSealer sealer(KeyFile);
    auto text = encodeConnections(entries, [&](const std::string& password) { return sealer.Protect(password); });
    if (!text) return util::Wrap("Unable to read connections into json format;", text.error());

    // Written to a temporary file and renamed into place, so a failed save keeps the old file.
    auto written = xos::WriteFileAtomic(path, *text, 0655);
    if (!written) {
        // Stopped before writing: the target's path could not be looked up or the temporary file not created.
        if (written.error().Is(util::ErrorKind::Open))
            return util::Wrap("error viewing connections file; ", written.error());
        return util::Wrap("Unable to write to connections.json;", written.error());
    }
    return {};
}

// Adds a single destination. Only a URL equal to the new one is collected, so the set has one
// element or none: enough for the duplicate check in the other overload. A null `connection`
// passes through here and is refused there.
util::Result<void> ConnectionList::AppendNew(ConnectionPtr connection) {
    std::unordered_set<std::string> urls;
    {
        // Held for this block only: the call below takes Lock itself.
        std::lock_guard lock(*Lock);
        for (const auto& [existingId, existing] : Connections)
            if (existing && connection && existing->ZTNAUrl == connection->ZTNAUrl) urls.insert(existing->ZTNAUrl);
    }
    return AppendNew(std::move(connection), urls);
}

// A copy taken under Lock. A caller that adds many destinations can take it once and hand it to
// AppendNew each time, which keeps it current, so the list is not walked again for each addition.
std::unordered_set<std::string> ConnectionList::StoredUrls() const {
    std::lock_guard lock(*Lock);
    std::unordered_set<std::string> urls;
    urls.reserve(Connections.size());
    for (const auto& [id, connection] : Connections)
        if (connection) urls.insert(connection->ZTNAUrl);
    return urls;
}

// The checks come before the first change, so a failure alters neither the list nor `urls`.
// Success adds the URL to `urls`, so a second record with the same URL in one batch is refused. An
// empty ZTNAUrl is compared like any other.
util::Result<void> ConnectionList::AppendNew(ConnectionPtr connection, std::unordered_set<std::string>& urls) {
    if (!connection) return util::Fail("no destination to add");
    std::lock_guard lock(*Lock);
    auto id = newIdentifier();
    if (!id) return std::unexpected(id.error());
    if (Connections.contains(*id)) return util::Fail("duplicate ID found: " + *id);
    if (urls.contains(connection->ZTNAUrl)) return util::Fail("duplicate ZTNAUrl found: " + connection->ZTNAUrl);
    urls.insert(connection->ZTNAUrl);
    connection->TerminalLogs = std::make_shared<struct TerminalLogs>();
    Connections.emplace(std::move(*id), std::move(connection));
    return {};
}

// Changes the stored record in place, so holders of its pointer see the new values. What is not
// assigned here keeps its value, such as Cmd and TerminalLogs of a running destination.
void ConnectionList::EditExisting(const std::string& id, Connection record) {
    std::lock_guard lock(*Lock);
    auto found = Connections.find(id);
    if (found == Connections.end() || !found->second) {
        xlog::Default().Debug("edit of an unknown destination ignored", {xlog::Str("id", id)});
        return;
    }
    Connection& stored = *found->second;
    stored.Name = std::move(record.Name);
    stored.AppType = std::move(record.AppType);
    stored.ManualIP = std::move(record.ManualIP);
    stored.ManualPort = std::move(record.ManualPort);
    stored.ZTNAUrl = std::move(record.ZTNAUrl);
    stored.FindAvailableAddress = record.FindAvailableAddress;
    stored.UGS = record.UGS;
    stored.Temp = record.Temp;
    stored.SapGui.SystemID = std::move(record.SapGui.SystemID);
    stored.SapGui.PortPrefix = std::move(record.SapGui.PortPrefix);
    stored.Tags = std::move(record.Tags);
}

void ConnectionList::RemoveExisting(const std::string& id, const xlog::Logger& logger) {
    std::lock_guard lock(*Lock);
    auto found = Connections.find(id);
    if (found == Connections.end()) {
        logger.Debug("removal of an unknown destination ignored", {xlog::Str("id", id)});
        return;
    }
    // A removed destination is not started again when its tunnel ends.
    if (found->second) found->second->CancelReconnect();
    // `connection` refers into the map entry, so the entry may be erased only after its last use.
    // An entry with a null pointer has nothing to stop and is just erased.
    if (const auto& connection = found->second; connection && connection->Cmd) {
        // Ended tunnels are reaped, so one that already ended needs no signal and is no failure.
        if (auto killed = connection->Cmd->Kill(); !killed && !connection->Cmd->Exited())
            logger.Error("error killing process", {xlog::Err(killed.error())});
        logger.Debug("closed \"" + connection->Name + "\" in  prepration for connection removal");
    }
    Connections.erase(found);
}

}  // namespace connections
