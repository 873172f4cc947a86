#include "ui/panel_icon.h"

#include <algorithm>
#include <limits>
#include <set>

#include "build/settings.h"
#include "toolkit/mainthread.h"
#include "ui/actions.h"
#include "ui/app.h"

namespace ui {
namespace {

// A label the panel shows as it is: '_' would mark an access key.
std::string plainLabel(const std::string& text) {
    std::string label;
    for (char c : text) {
        if (c == '_') label += '_';
        label += c;
    }
    return label;
}

std::string topTag(const std::string& tag) { return tag.substr(0, tag.find('/')); }

bool running(const connections::Connection& c) {
    const auto status = c.GetStatus();
    return status == connections::StatusConnected || status == connections::StatusStarting;
}

}  // namespace

int PanelMenu::idFor(const std::string& name, std::map<std::string, int>& ids) {
    auto [it, added] = ids.try_emplace(name, nextId_);
    if (added) ++nextId_;
    return it->second;
}

int PanelMenu::destinationId(const std::string& key) {
    const int id = idFor(key, destinationIds_);
    keyOfId_[id] = key;
    return id;
}

std::string PanelMenu::tagOf(int id) const {
    for (const auto& [tag, tagId] : tagIds_) {
        if (tagId == id) return tag;
    }
    return {};
}

int PanelMenu::IdOf(const std::string& key) const {
    auto found = destinationIds_.find(key);
    return found == destinationIds_.end() ? 0 : found->second;
}

int PanelMenu::IdOf(const connections::Connection& connection) const {
    for (const auto& [key, c] : app_.List->Connections) {
        if (c.get() == &connection) return IdOf(key);
    }
    return 0;
}

std::vector<std::string> PanelMenu::topLevelTags() const {
    std::set<std::string> tags;
    for (const auto& [key, c] : app_.List->Connections) {
        if (c->Hidden) continue;
        for (const auto& tag : c->Tags) {
            if (!topTag(tag).empty()) tags.insert(topTag(tag));
        }
    }
    return {tags.begin(), tags.end()};
}

std::vector<std::string> PanelMenu::keysUnder(const std::string& tag) const {
    std::vector<std::pair<std::string, std::string>> named;  // shown name, key
    for (const auto& [key, c] : app_.List->Connections) {
        if (c->Hidden) continue;
        bool under = false;
        for (const auto& t : c->Tags) under = under || (!topTag(t).empty() && topTag(t) == tag);
        const bool untagged =
            std::none_of(c->Tags.begin(), c->Tags.end(), [](const std::string& t) { return !topTag(t).empty(); });
        if (under || (tag.empty() && untagged)) named.emplace_back(connections::ShownName(*c), key);
    }
    std::sort(named.begin(), named.end());
    std::vector<std::string> keys;
    for (auto& [name, key] : named) keys.push_back(std::move(key));
    return keys;
}

std::optional<desktop_bus::MenuItem> PanelMenu::destinationItem(const std::string& key) {
    auto found = app_.List->Connections.find(key);
    if (found == app_.List->Connections.end()) return std::nullopt;
    desktop_bus::MenuItem item;
    item.Id = destinationId(key);
    item.Label = plainLabel(connections::ShownName(*found->second));
    item.ToggleType = desktop_bus::MenuItem::Check;
    item.ToggleState = found->second->GetStatus() == connections::StatusConnected ? 1 : 0;
    return item;
}

std::vector<desktop_bus::MenuItem> PanelMenu::Items(int parentId) {
    std::vector<desktop_bus::MenuItem> items;
    auto addKeys = [&](const std::vector<std::string>& keys, size_t from, size_t to) {
        for (size_t i = from; i < std::min(to, keys.size()); ++i) {
            if (auto item = destinationItem(keys[i])) items.push_back(std::move(*item));
        }
    };
    if (parentId == 0) {
        items.push_back(*Item(kShow));
        items.push_back({.Id = kAfterShow, .Separator = true});
        const auto untagged = keysUnder("");
        addKeys(untagged, 0, kTopLevelLimit);
        if (untagged.size() > kTopLevelLimit) items.push_back(*Item(kMore));
        for (const auto& tag : topLevelTags()) {
            if (auto item = Item(idFor(tag, tagIds_))) items.push_back(std::move(*item));
        }
        items.push_back({.Id = kBeforeStopAll, .Separator = true});
        items.push_back(*Item(kStopAll));
        items.push_back(*Item(kQuit));
        return items;
    }
    if (parentId == kMore) {
        addKeys(keysUnder(""), kTopLevelLimit, std::numeric_limits<size_t>::max());
        return items;
    }
    if (const std::string tag = tagOf(parentId); !tag.empty()) {
        addKeys(keysUnder(tag), 0, std::numeric_limits<size_t>::max());
    }
    return items;
}

std::optional<desktop_bus::MenuItem> PanelMenu::Item(int id) {
    switch (id) {
        case kShow:
            return desktop_bus::MenuItem{.Id = kShow, .Label = std::string("Show ") + kMainWindowTitle};
        case kStopAll: {
            bool any = false;
            for (const auto& [key, c] : app_.List->Connections) any = any || running(*c);
            return desktop_bus::MenuItem{.Id = kStopAll, .Label = "Stop all tunnels", .Enabled = any};
        }
        case kQuit:
            return desktop_bus::MenuItem{.Id = kQuit, .Label = "Quit"};
        case kMore:
            return desktop_bus::MenuItem{.Id = kMore, .Label = "More", .Children = {0}};
        default:
            break;
    }
    if (const std::string tag = tagOf(id); !tag.empty()) {
        desktop_bus::MenuItem item{.Id = id, .Label = plainLabel(tag)};
        for (const auto& key : keysUnder(tag)) item.Children.push_back(destinationId(key));
        return item;
    }
    auto key = keyOfId_.find(id);
    return key == keyOfId_.end() ? std::nullopt : destinationItem(key->second);
}

void PanelMenu::Clicked(int id) {
    if (id == kShow) return Activate();
    if (id == kQuit) {
        if (app_.MainWindow) app_.MainWindow->Close();  // the window's end stops every tunnel
        return;
    }
    if (id == kStopAll) {
        // Each through the row's action: a stop that fails is shown as the row's would be.
        for (const auto& [key, c] : app_.List->Connections) {
            if (running(*c)) connectionAction(app_, c)();
        }
        return;
    }
    auto key = keyOfId_.find(id);
    if (key == keyOfId_.end()) return;
    auto found = app_.List->Connections.find(key->second);
    if (found != app_.List->Connections.end()) connectionAction(app_, found->second)();
}

void PanelMenu::Activate() {
    if (!app_.MainWindow || app_.MainWindow->Closed()) return;
    app_.MainWindow->Show();
    app_.MainWindow->RequestFocus();
}

desktop_bus::TrayStatus PanelMenu::Status() const {
    int connected = 0, starting = 0, failed = 0;
    for (const auto& [key, c] : app_.List->Connections) {
        const auto status = c->GetStatus();
        connected += status == connections::StatusConnected;
        starting += status == connections::StatusStarting || c->ReconnectingIn() > 0;
        failed += status == connections::StatusFailed || c->Failure().Failed();
    }
    desktop_bus::TrayStatus status;
    status.Title = kMainWindowTitle;
    status.IconName = build::APP_NAME;
    std::vector<std::string> parts;
    if (connected) parts.push_back(std::to_string(connected) + " connected");
    if (starting) parts.push_back(std::to_string(starting) + " starting");
    if (failed) parts.push_back(std::to_string(failed) + " failed");
    status.Tooltip = std::string(kMainWindowTitle) + " \u2014 ";
    if (parts.empty()) {
        status.Tooltip += "no tunnel running";
    } else {
        for (size_t i = 0; i < parts.size(); ++i) status.Tooltip += (i ? ", " : "") + parts[i];
    }
    status.Status = failed ? "NeedsAttention" : (connected || starting) ? "Active" : "Passive";
    return status;
}

namespace {

struct Panel {
    std::unique_ptr<PanelMenu> menu;
    std::unique_ptr<desktop_bus::TrayIcon> icon;
    int stateListener = 0;
};
std::unique_ptr<Panel> gPanel;  // user-interface thread only

void stateChanged(const std::weak_ptr<connections::Connection>& weak) {
    auto connection = weak.lock();
    if (!gPanel || !connection) return;
    gPanel->icon->SetStatus(gPanel->menu->Status());
    std::vector<int> changed = {PanelMenu::kStopAll};
    if (const int id = gPanel->menu->IdOf(*connection)) changed.push_back(id);
    gPanel->icon->ItemsChanged(changed);
}

}  // namespace

void StartPanelIcon(const data::ApplicationOptions& app) {
    if (gPanel || !app.List) return;
    auto panel = std::make_unique<Panel>();
    panel->menu = std::make_unique<PanelMenu>(app);
    auto started = desktop_bus::StartTray(
        *panel->menu, [](std::function<void()> task) { toolkit::RunOnMainQuietly(std::move(task)); }, build::APP_NAME,
        panel->menu->Status());
    if (!started) {
        if (app.Log) app.Log->Debug("no panel icon: " + started.error().message);
        return;
    }
    panel->icon = std::move(*started);
    panel->stateListener = connections::AddStateListener([](connections::Connection& connection, connections::Status) {
        std::weak_ptr<connections::Connection> weak = connection.weak_from_this();
        toolkit::RunOnMain([weak] { stateChanged(weak); });
    });
    gPanel = std::move(panel);
}

void StopPanelIcon() {
    if (!gPanel) return;
    connections::RemoveStateListener(gPanel->stateListener);
    gPanel.reset();
}

void PanelMenuChanged() {
    if (gPanel) gPanel->icon->MenuChanged(0);
}

}  // namespace ui
