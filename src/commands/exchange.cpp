/*
 * Moves destinations between the user's own list and a file or standard output, for the export and
 * import commands. Both load the settings first, because these name the list and its key file, and
 * then the list; the two loaders also serve the connection test. Import holds the instance lock
 * from before its first read until after the save, so that a client and an import do not change
 * the list at the same time.
 */
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "build/settings.h"
#include "commands/commands.h"
#include "commands/user_files.h"
#include "config/config.h"
#include "config/initialize.h"
#include "connections/exchange.h"
#include "util/xos/dir.h"
#include "util/xos/file.h"
#include "util/xos/instance.h"

namespace commands {
namespace {

// stat follows links, so a dangling link counts as absent; a directory counts as present.
bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// Looks through the whole list, not just the imported entries; one non-empty RDP or bastion
// password is enough.
bool carriesPassword(const connections::ConnectionList& list) {
    for (const auto& [id, connection] : list.Connections) {
        if (!connection->RDP.Password.empty() || !connection->Bastion.Password.empty()) return true;
    }
    return false;
}

}  // namespace

// Defaults stand in only for a settings file that does not exist. One that exists but cannot be
// read is an error, so the user's choices are not silently replaced.
util::Result<config::Config> userSettings(const std::string& appDir) {
    const std::string file = xos::JoinPath(appDir, "config.yaml");
    if (!exists(file)) return config::generateDefaults(appDir);
    auto read = config::NewConfig(file);
    if (read.error) return util::Wrap("error reading " + file + ": ", *read.error);
    return read.config;
}

// Import passes true and loads the list with its key file; export and the connection test pass
// false and load it without. When there is no list file, the empty list still gets the key file's
// path, so a first import has a list to add to.
util::Result<connections::ConnectionList> userList(const config::Config& settings, bool openPasswords) {
    if (!exists(settings.ConnectionList)) {
        connections::ConnectionList empty;
        empty.KeyFile = settings.Keyfile;
        return empty;
    }
    if (openPasswords) return connections::NewList(settings.ConnectionList, settings.Keyfile, xlog::Logger());
    return connections::NewList(settings.ConnectionList);
}

util::Result<std::string> UserAppDir() {
    auto configDir = config::GetConfigDir();
    if (!configDir) return std::unexpected(configDir.error());
    return xos::JoinPath(*configDir, build::APP_NAME);
}

util::Result<void> exportWithContext(const std::string& appDir, const std::string& tag, const std::string& file) {
    auto settings = userSettings(appDir);
    if (!settings) return util::Wrap("error exporting: ", settings.error());
    auto list = userList(*settings, false);
    if (!list) return util::Wrap("error exporting: ", list.error());
    // The text is complete before any output is touched, so a failure up to here leaves an
    // existing target file as it was.
    auto text = connections::ExportList(*list, tag);
    if (!text) return util::Wrap("error exporting: ", text.error());
    if (file.empty() || file == "-") {
        std::fwrite(text->data(), 1, text->size(), stdout);
        std::fflush(stdout);
        return {};
    }
    if (auto written = xos::WriteFileAtomic(file, *text, 0600); !written)
        return util::Wrap("error exporting to " + file + ": ", written.error());
    return {};
}

util::Result<ImportResult> importWithContext(const std::string& appDir, const std::string& file) {
    const std::string context = "error importing " + file + ": ";
    // Held until the list is saved: a client started meanwhile waits for nothing and reads the result.
    auto instance = xos::LockInstance(appDir);
    if (!instance) return util::Wrap(context, instance.error());
    // An error above means that locking failed; a result that holds no lock means that a client
    // has it.
    if (!*instance) return util::Fail(context + kClientRunning);

    auto content = xos::ReadFile(file, connections::kImportLimit);
    if (!content) return util::Wrap(context, content.error());
    auto settings = userSettings(appDir);
    if (!settings) return util::Wrap(context, settings.error());
    auto list = userList(*settings, true);
    if (!list) return util::Wrap(context, list.error());
    // Merges in memory only. The list file is not written before SaveImported, so an error up to
    // there leaves it unchanged.
    auto counts = connections::ImportList(*list, *content);
    if (!counts) return util::Wrap(context, counts.error());
    // When nothing was added, the list is not rewritten and the key file is not checked.
    if (counts->added > 0) {
        if (carriesPassword(*list)) {
            if (auto key = config::verifyEncryptFile(settings->Keyfile, xlog::Logger()); !key)
                return util::Wrap(context, key.error());
        }
        if (auto saved = connections::SaveImported(*list, settings->ConnectionList); !saved)
            return util::Wrap(context, saved.error());
    }
    return ImportResult{counts->added, counts->skipped, counts->refused};
}

}  // namespace commands
