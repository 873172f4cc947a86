// The user's settings record, stored as "config.yaml" in the application directory; the stored
// fields and their keys are listed once, in settings_fields.h.
// One record per run, created at start-up, afterwards read and changed on the user-interface
// thread only (it has no lock); callers change fields and call Save.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace config {

struct Cloudflared {
    std::string Binary;            // "binary"
    std::string Version;           // "version"
    int64_t Retries = 0;           // "download_retries"
    std::optional<bool> NoUpdate;  // "no_update"

    bool GetNoUpdate() const { return NoUpdate.value_or(false); }
    bool operator==(const Cloudflared&) const = default;
};

struct SelfUpdate {
    std::string Skip;     // "skip"
    std::string Build;    // "build"
    std::string Channel;  // "channel": "stable" or "next"

    bool operator==(const SelfUpdate&) const = default;
};

// The user's group selection settings (not the group selection document).
struct UrlGroupSelection {
    std::optional<bool> Show;           // "show_on_startup"
    std::optional<bool> Filter;         // "filter_untagged"
    std::vector<std::string> Selected;  // "selected"

    bool GetShow() const { return Show.value_or(false); }
    bool GetFilter() const { return Filter.value_or(false); }
    void SetShow(bool value) { Show = value; }
    void SetFilter(bool value) { Filter = value; }
    bool operator==(const UrlGroupSelection&) const = default;
};

// Settings added after the original set, kept under one mapping written after every other key,
// so the keys before it stay as they were and older readers skip it.
struct Extensions {
    std::optional<bool> ReconnectDroppedTunnels;  // "reconnect_dropped_tunnels"
    std::optional<bool> KeepRunningInPanel;       // "keep_running_in_panel": closing the window hides it
    std::optional<bool> StartHiddenInPanel;       // "start_hidden_in_panel": only the panel icon at start
    std::optional<bool> PanelCloseExplained;      // "panel_close_explained": the user was told once
    std::string Appearance;                       // "appearance": "dark" | "light" | "system"
    int64_t TextSize = 0;                         // "text_size": percent, 100 | 125 | 150 | 200

    bool GetReconnectDroppedTunnels() const { return ReconnectDroppedTunnels.value_or(false); }
    bool operator==(const Extensions&) const = default;
};

using UUID = std::array<uint8_t, 16>;

struct Config {
    std::optional<struct Cloudflared> Cloudflared;              // "cloudflared"
    std::optional<bool> EnableAdmin;                            // "enable_admin"
    std::string ConnectionList;                                 // "connectionlist"
    std::string Keyfile;                                        // "keyfile"
    std::string LogLevel;                                       // "loglevel"
    std::string TagState;                                       // "tagstate"
    std::optional<struct SelfUpdate> SelfUpdate;                // "update"
    std::optional<struct UrlGroupSelection> UrlGroupSelection;  // "ugs"
    std::string SapGuiPath;                                     // "sapgui.path"
    std::string SaperionPath;                                   // "saperion.path"
    std::optional<bool> EnableNotifications;                    // "applications.notifications"
    std::optional<struct Extensions> Extensions;                // "extensions", always last

    // Not stored.
    std::string dir;   // directory of the file, with its trailing "/"
    std::string file;  // "config.yaml"
    UUID sessionID{};  // the run's random version-4 UUID

    bool operator==(const Config&) const = default;

    // Merges the set fields of `other` into this record; never clears anything.
    void Overwrite(const Config& other);
    // Reads the record's file again and merges it in.
    util::Result<void> Load();
    // Writes every stored key to the record's file (atomically; the old file survives a failure).
    // A file that already holds exactly those bytes is not written again.
    util::Result<void> Save() const;

    bool GetEnableAdmin() const { return EnableAdmin.value_or(false); }
    bool GetEnableNotifications() const { return EnableNotifications.value_or(true); }
    void SetEnableAdmin(bool value) { EnableAdmin = value; }
    void SetEnableNotifications(bool value) { EnableNotifications = value; }
    bool GetReconnectDroppedTunnels() const { return Extensions && Extensions->GetReconnectDroppedTunnels(); }
    void SetReconnectDroppedTunnels(bool value) { extensions().ReconnectDroppedTunnels = value; }

    bool GetKeepRunningInPanel() const { return Extensions && Extensions->KeepRunningInPanel.value_or(false); }
    bool GetStartHiddenInPanel() const { return Extensions && Extensions->StartHiddenInPanel.value_or(false); }
    bool GetPanelCloseExplained() const { return Extensions && Extensions->PanelCloseExplained.value_or(false); }
    void SetKeepRunningInPanel(bool value) { extensions().KeepRunningInPanel = value; }
    void SetStartHiddenInPanel(bool value) { extensions().StartHiddenInPanel = value; }
    void SetPanelCloseExplained(bool value) { extensions().PanelCloseExplained = value; }
    // Anything else read from the file counts as the default: "dark", 100.
    std::string GetAppearance() const;
    int GetTextSize() const;
    void SetAppearance(std::string value) { extensions().Appearance = std::move(value); }
    void SetTextSize(int percent) { extensions().TextSize = percent; }

    const std::string& GetDir() const { return dir; }
    const std::string& GetFile() const { return file; }
    std::string GetFullPath() const { return dir + file; }
    const UUID& GetSessionID() const { return sessionID; }
    // The session identifier in its 36-character text form.
    std::string SessionIDText() const;

private:
    struct Extensions& extensions() {
        if (!Extensions) Extensions.emplace();
        return *Extensions;
    }
};

// The record for the settings file at `path` (defaults, then the file merged over them).
// Creates the file, empty, when missing (missing folders 0700). On error the record as far as it
// was built is returned alongside the error.
struct NewConfigResult {
    Config config;
    std::optional<util::Error> error;
};
NewConfigResult NewConfig(const std::string& path);

util::Result<Config> generateDefaults(const std::string& dir);
util::Result<std::string> GetConfigDir();

}  // namespace config
