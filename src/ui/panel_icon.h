// The client's icon in the desktop's panel (see desktop_bus/tray.h): the tunnels' state at a
// glance and a menu to start and stop them without the window.
//
// The icon: "Passive" with no tunnel running, "Active" while tunnels run, "NeedsAttention" while a
// destination is failed; the tooltip counts them ("Orvane ZTNA — 2 connected, 1 failed"). The
// menu: "Show Orvane ZTNA", the destinations (a submenu per top-level tag, the untagged ones at
// the top, at most 30 of them, the rest under "More"), each a check item ticked while its tunnel
// is connected, whose click starts or stops it as the row's button does; "Stop all tunnels";
// "Quit".
//
// Closing the window to the panel (the "keep_running_in_panel" setting, with a panel there): the
// window hides and the tunnels stay; the first time, a notification says so. Should the panel go
// while the window is hidden, the window comes back.
//
// Lifecycle: StartPanelIconInBackground at start (the menu holds "Show" and "Quit" until the list
// is read) -> PanelIconFollow once the list is read -> follows every state change ->
// StopPanelIcon after the loop (the bus thread joined). Without a session bus nothing runs.
// Threads: user-interface thread; state changes arrive from any thread and are handed over.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_bus/tray.h"
#include "ui/data/options.h"

namespace ui {

// The menu over the destination list; its entries are read when a panel asks.
class PanelMenu : public desktop_bus::TrayMenu {
public:
    static constexpr int kShow = 1, kStopAll = 2, kQuit = 3, kMore = 4, kAfterShow = 5, kBeforeStopAll = 6;
    static constexpr size_t kTopLevelLimit = 30;

    explicit PanelMenu(data::ApplicationOptions app) : app_(std::move(app)) {}
    // The list was read (or replaced): the destinations are offered from now on.
    void Follow(data::ApplicationOptions app) { app_ = std::move(app); }

    std::vector<desktop_bus::MenuItem> Items(int parentId) override;
    std::optional<desktop_bus::MenuItem> Item(int id) override;
    void Clicked(int id) override;
    void Activate() override;

    // The entry of a destination (by its key in the list); 0 when it has none yet.
    int IdOf(const std::string& key) const;
    int IdOf(const connections::Connection& connection) const;
    // The icon's status for the list as it is now.
    desktop_bus::TrayStatus Status() const;
    // A destination's tunnel was started: it moves to the front of the top level.
    void NoteStarted(const connections::Connection& connection);

private:
    int idFor(const std::string& name, std::map<std::string, int>& ids);
    // A destination's entry, known both ways from then on.
    int destinationId(const std::string& key);
    std::optional<desktop_bus::MenuItem> destinationItem(const std::string& key);
    // The keys of the destinations under a top-level tag ("" for the untagged), by name.
    std::vector<std::string> keysUnder(const std::string& tag) const;
    std::vector<std::string> topLevelTags() const;

    data::ApplicationOptions app_;
    std::map<std::string, int> destinationIds_;
    std::map<std::string, int> tagIds_;
    std::map<int, std::string> keyOfId_;  // destinationIds_ the other way round
    // The top-level tag whose submenu `id` is; empty when none.
    std::string tagOf(int id) const;
    int nextId_ = 100;
    // Keys of the destinations started in this run, the latest last.
    std::vector<std::string> started_;
};

// Starts the icon on a thread of its own, so that a session bus slow to answer never holds the
// window. `ready` runs on the user-interface thread once it is known whether a panel shows the
// icon (false also when there is no icon); with `waitForHost` a panel that registers within two
// seconds still counts.
void StartPanelIconInBackground(const toolkit::WindowPtr& mainWindow, const std::shared_ptr<config::Config>& config,
                                const std::shared_ptr<xlog::Logger>& log, bool waitForHost,
                                std::function<void(bool hostPresent)> ready);
// The destination list is read: the menu offers it and the icon follows its states.
void PanelIconFollow(const data::ApplicationOptions& app);
// Hides `window` instead of closing it when the setting asks for it and a panel shows the icon;
// false when the window is to close as usual.
bool CloseToPanel(const toolkit::WindowPtr& window);
void StopPanelIcon();
// The destinations changed (added, edited, removed): panels read the menu again.
void PanelMenuChanged();

}  // namespace ui
