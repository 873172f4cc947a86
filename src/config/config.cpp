#include "config/config.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/settings_fields.h"
#include "config/settings_yaml.h"
#include "util/xos/dir.h"
#include "util/xos/file.h"
#include "util/xos/user.h"

namespace config {

UUID newSessionID();  // session_id.cpp

namespace {

constexpr mode_t kNewFileMode = 0655;
// Far above any real settings file; bounds what a wrong file (a link to a device, a log
// renamed into place) can cost.
constexpr size_t kMaxFileBytes = 1 << 20;
// The folder holds the destinations with their host and user names: the user's alone.
constexpr mode_t kNewDirMode = 0700;

void ensureNested(Config& config) {
    if (!config.Cloudflared) config.Cloudflared.emplace();
    if (!config.Cloudflared->NoUpdate) config.Cloudflared->NoUpdate = false;
    if (!config.SelfUpdate) config.SelfUpdate.emplace();
    if (!config.UrlGroupSelection) config.UrlGroupSelection.emplace();
    if (!config.Extensions) config.Extensions.emplace();
}

// Creates the missing file empty; never truncates one that appeared meanwhile.
void createEmptyFile(const std::string& dir, const std::string& path) {
    if (!dir.empty()) (void)xos::MkdirAll(dir, kNewDirMode);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
    if (fd >= 0) close(fd);
}

// Takes the set values of a record's stored fields: a non-empty text or list, a non-zero
// number, an optional value that is set; a nested record is made when missing.
struct Merge {
    void value(std::string& to, const std::string& from) {
        if (!from.empty()) to = from;
    }
    void value(int64_t& to, int64_t from) {
        if (from != 0) to = from;
    }
    void value(std::optional<bool>& to, const std::optional<bool>& from) {
        if (from) to = from;
    }
    void value(std::vector<std::string>& to, const std::vector<std::string>& from) {
        if (!from.empty()) to = from;
    }
    template <class R>
    void value(std::optional<R>& to, const std::optional<R>& from) {
        if (!from) return;
        if (!to) to.emplace();
        record(*to, *from);
    }

    template <class R>
    void record(R& to, const R& from) {
        ForEachStoredField<R>([&](const auto& field) { value(to.*field.member, from.*field.member); });
    }
};

}  // namespace

util::Result<std::string> GetConfigDir() {
    auto dir = xos::Config();
    if (!dir) return util::Wrap("error getting config directory: ", dir.error());
    return *dir;
}

util::Result<Config> generateDefaults(const std::string& dir) {
    std::string base = dir;
    if (base.empty()) {
        auto configDir = GetConfigDir();
        if (!configDir) return util::Wrap("error getting config dir: ", configDir.error());
        base = *configDir;
    }
    Config defaults;
    defaults.Cloudflared =
        Cloudflared{.Binary = xos::JoinPath(base, "cloudflared"), .Version = "", .Retries = 3, .NoUpdate = false};
    defaults.EnableAdmin = false;
    defaults.ConnectionList = xos::JoinPath(base, "connections.json");
    defaults.Keyfile = xos::JoinPath(xos::JoinPath(base, "encrypt"), "key");
    defaults.SelfUpdate = SelfUpdate{.Skip = "", .Build = "", .Channel = "stable"};
    defaults.UrlGroupSelection = UrlGroupSelection{.Show = true, .Filter = true, .Selected = {}};
    defaults.EnableNotifications = true;
    defaults.Extensions = Extensions{.ReconnectDroppedTunnels = false,
                                     .KeepRunningInPanel = false,
                                     .StartHiddenInPanel = false,
                                     .PanelCloseExplained = false,
                                     .Appearance = "dark",
                                     .TextSize = 100};
    return defaults;
}

std::string Config::GetAppearance() const {
    const std::string value = Extensions ? Extensions->Appearance : std::string();
    return value == "light" || value == "system" ? value : "dark";
}

int Config::GetTextSize() const {
    const int64_t value = Extensions ? Extensions->TextSize : 0;
    return value == 125 || value == 150 || value == 200 ? static_cast<int>(value) : 100;
}

NewConfigResult NewConfig(const std::string& path) {
    NewConfigResult result;
    auto slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);

    auto defaults = generateDefaults(dir);
    if (!defaults) {
        result.error = util::Wrap("error generating defaults: ", defaults.error()).error();
        return result;
    }
    Config& config = result.config;
    config = std::move(*defaults);
    ensureNested(config);
    config.dir = dir;
    config.file = file;
    config.sessionID = newSessionID();

    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            result.error = util::Wrap("error stating config file: ", xos::PathError("stat", path, errno)).error();
            return result;
        }
        // Failures here show up as the read failure below.
        createEmptyFile(dir, path);
    }

    auto content = xos::ReadFile(config.GetFullPath(), kMaxFileBytes);
    if (!content) {
        result.error = util::Wrap("error opening config file: ", content.error()).error();
        return result;
    }
    auto parsed = parseSettings(*content);
    if (!parsed) {
        result.error =
            util::Error{"error unmarshalling config file: " + parsed.error().message + "; file contents: " + *content};
        return result;
    }
    config.Overwrite(*parsed);
    return result;
}

void Config::Overwrite(const Config& other) { Merge{}.record(*this, other); }

util::Result<void> Config::Load() {
    auto content = xos::ReadFile(GetFullPath(), kMaxFileBytes);
    if (!content) return util::Wrap("error opening config file: ", content.error());
    auto parsed = parseSettings(*content);
    if (!parsed) return util::Wrap("error unmarshalling config file: ", parsed.error());
    Overwrite(*parsed);
    return {};
}

util::Result<void> Config::Save() const {
    auto text = formatSettings(*this);
    if (!text) return util::Wrap("error marshalling config: ", text.error());
    // Every start saves the record; on a full disk rewriting the same bytes would fail for
    // nothing, so a file that already holds them is left as it is.
    if (auto current = xos::ReadFile(GetFullPath(), kMaxFileBytes); current && *current == *text) return {};
    auto written = xos::WriteFileAtomic(GetFullPath(), *text, kNewFileMode);
    if (!written) return util::Wrap("error writing config file: ", written.error());
    return {};
}

}  // namespace config
