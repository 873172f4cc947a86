/*
 * Keeps a panel icon and its menu in step with the destination list. PanelMenu turns the list into
 * entries with lasting ids and turns a clicked id back into an action. The single Panel is created
 * by StartPanelIconInBackground, whose thread starts the tray and then posts adoptStarted; from
 * there on connection states reach the icon through stateChanged. PanelIconFollow supplies the
 * list, before or after the icon is up. StopPanelIcon joins the start thread before it frees the
 * Panel that thread writes to.
 */
#include "ui/panel_icon.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <set>
#include <thread>
#include <tuple>

#include "build/settings.h"
#include "toolkit/mainthread.h"
#include "ui/actions.h"
#include "toolkit/image.h"
#include "ui/app.h"
#include "ui/data/resources.h"

namespace ui {
namespace {

// A label the panel shows as it is: '_' would mark an access key.
std::string plainLabel(const std::string& text) {
    std::string label;
    for (char c : text) {
        // Doubling keeps the underscore literal: "my_net" becomes "my__net".
        if (c == '_') label += '_';
        label += c;
    }
    return label;
}

// The words are the endings of the installed icon names, so changing one needs an icon file of the
// same name.
const char* stateName(data::PanelState state) {
    switch (state) {
        case data::PanelState::Idle:
            return "idle";
        case data::PanelState::Connected:
            return "connected";
        case data::PanelState::Busy:
            return "busy";
        case data::PanelState::Failed:
            return "failed";
    }
    return "";
}

// The state's icon in every size, as panels without the icon theme draw it: ARGB, alpha first,
// in network byte order. Decoded once.
const std::vector<desktop_bus::TrayPixmap>& pixmaps(data::PanelState state) {
    // Indexed by the enum's value: PanelState has to keep the values 0 to 3, and a fifth state
    // needs a larger array and loop.
    static const auto all = [] {
        std::array<std::vector<desktop_bus::TrayPixmap>, 4> decoded;
        for (int s = 0; s < 4; ++s) {
            for (const auto& resource : data::PanelIcons(static_cast<data::PanelState>(s))) {
                auto image = toolkit::DecodePNG(resource->Content, false);
                // An image that cannot be decoded is left out; the other sizes still serve.
                if (!image) continue;
                desktop_bus::TrayPixmap pixmap{image->Width, image->Height, {}};
                pixmap.Argb.reserve(image->RGBA.size());
                // One pixel is four bytes, and the bound skips an incomplete last one. The bytes
                // 10 20 30 FF come out as FF 10 20 30.
                for (size_t i = 0; i + 3 < image->RGBA.size(); i += 4) {
                    pixmap.Argb.insert(pixmap.Argb.end(),
                                       {image->RGBA[i + 3], image->RGBA[i], image->RGBA[i + 1], image->RGBA[i + 2]});
                }
                decoded[s].push_back(std::move(pixmap));
            }
        }
        return decoded;
    }();
    return all[static_cast<int>(state)];
}

// "work/eu" gives "work", and a tag without a slash comes back whole. "/eu" gives an empty string,
// which the callers treat as no tag.
std::string topTag(const std::string& tag) { return tag.substr(0, tag.find('/')); }

// A tunnel that is still starting counts too, so "Stop all tunnels" reaches it.
bool running(const connections::Connection& c) {
    const auto status = c.GetStatus();
    return status == connections::StatusConnected || status == connections::StatusStarting;
}

}  // namespace

// Gives a name an id the first time and the same id afterwards, so a panel that still holds an
// older menu addresses the right entry. Destinations and tags have separate maps but share one
// counter, which begins at 100, above the fixed ids 1 to 6; a tag and a key spelled alike
// therefore get different ids.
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

// An empty result can mean "not a tag" because topLevelTags leaves empty tags out.
std::string PanelMenu::tagOf(int id) const {
    for (const auto& [tag, tagId] : tagIds_) {
        if (tagId == id) return tag;
    }
    return {};
}

// Looks up without assigning an id. 0 is the root's id and is not given to a destination, so it
// can mean that none was assigned yet.
int PanelMenu::IdOf(const std::string& key) const {
    auto found = destinationIds_.find(key);
    return found == destinationIds_.end() ? 0 : found->second;
}

int PanelMenu::IdOf(const connections::Connection& connection) const {
    if (!app_.List) return 0;
    for (const auto& [key, c] : app_.List->Connections) {
        // Compared by address: a connection that was replaced in the list under the same key gives
        // 0.
        if (c.get() == &connection) return IdOf(key);
    }
    return 0;
}

// The set sorts and removes duplicates: "work/eu" and "work/us" together give one "work". Hidden
// destinations add no tag, so a submenu is not offered for them alone.
std::vector<std::string> PanelMenu::topLevelTags() const {
    std::set<std::string> tags;
    if (!app_.List) return {};
    for (const auto& [key, c] : app_.List->Connections) {
        if (c->Hidden) continue;
        for (const auto& tag : c->Tags) {
            if (!topTag(tag).empty()) tags.insert(topTag(tag));
        }
    }
    return {tags.begin(), tags.end()};
}

std::vector<std::string> PanelMenu::keysUnder(const std::string& tag) const {
    if (!app_.List) return {};
    // The top level shows the destinations started last first, then the others by name.
    auto rank = [&](const std::string& key) {
        auto found = std::find(started_.rbegin(), started_.rend(), key);
        // Counted from the back: with a, b, c started in that order, c ranks 0, b 1 and a 2, and
        // the destinations not started share rank 3, the size of the list. Under a tag they are
        // all given that same rank, so the name decides.
        return tag.empty() && found != started_.rend() ? found - started_.rbegin() : started_.end() - started_.begin();
    };
    std::vector<std::tuple<std::ptrdiff_t, std::string, std::string>> named;  // rank, shown name, key
    for (const auto& [key, c] : app_.List->Connections) {
        if (c->Hidden) continue;
        bool under = false;
        // A destination with several top-level tags is listed under each of them.
        for (const auto& t : c->Tags) under = under || (!topTag(t).empty() && topTag(t) == tag);
        const bool untagged =
            std::none_of(c->Tags.begin(), c->Tags.end(), [](const std::string& t) { return !topTag(t).empty(); });
        if (under || (tag.empty() && untagged)) named.emplace_back(rank(key), connections::ShownName(*c), key);
    }
    // Tuples compare by rank, then shown name, then key, so two destinations with the same name
    // keep a fixed order.
    std::sort(named.begin(), named.end());
    std::vector<std::string> keys;
    for (auto& [order, name, key] : named) keys.push_back(std::move(key));
    return keys;
}

void PanelMenu::NoteStarted(const connections::Connection& connection) {
    if (!app_.List) return;
    for (const auto& [key, c] : app_.List->Connections) {
        if (c.get() != &connection) continue;
        // Removed before it is appended, so a key is held once and a restart moves it to the end.
        std::erase(started_, key);
        started_.push_back(key);
        return;
    }
}

// Empty when the key is no longer in the list, as when a panel asks for an entry of an older menu;
// callers leave such an entry out.
std::optional<desktop_bus::MenuItem> PanelMenu::destinationItem(const std::string& key) {
    if (!app_.List) return std::nullopt;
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
        // Item has a value for each of the fixed ids used in this branch, so it is dereferenced
        // unchecked.
        items.push_back(*Item(kShow));
        items.push_back({.Id = kAfterShow, .Separator = true});
        const auto untagged = keysUnder("");
        // With 35 untagged destinations, indexes 0 to 29 go here and "More" lists 30 to 34. With
        // exactly 30 there is no "More".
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
    // A destination's id or an unknown one is no tag, so it gives an empty list.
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
            if (app_.List)
                for (const auto& [key, c] : app_.List->Connections) any = any || running(*c);
            return desktop_bus::MenuItem{.Id = kStopAll, .Label = "Stop all tunnels", .Enabled = any};
        }
        case kQuit:
            return desktop_bus::MenuItem{.Id = kQuit, .Label = "Quit"};
        case kMore:
            // Unlike a tag's, these children are not listed by id: the 0 only makes the list
            // non-empty, and Items builds the real entries.
            return desktop_bus::MenuItem{.Id = kMore, .Label = "More", .Children = {0}};
        default:
            break;
    }
    if (const std::string tag = tagOf(id); !tag.empty()) {
        desktop_bus::MenuItem item{.Id = id, .Label = plainLabel(tag)};
        // This assigns ids before the submenu is opened, so IdOf finds these destinations and
        // their state changes can be announced.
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
    if (id == kStopAll && app_.List) {
        // Each through the row's action: a stop that fails is shown as the row's would be.
        for (const auto& [key, c] : app_.List->Connections) {
            // The row's action toggles, so without this test the stopped tunnels would be started.
            if (running(*c)) connectionAction(app_, c)();
        }
        return;
    }
    // The id may come from a menu older than the list; a destination removed since then is
    // ignored.
    auto key = keyOfId_.find(id);
    if (key == keyOfId_.end() || !app_.List) return;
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
    if (app_.List) {
        for (const auto& [key, c] : app_.List->Connections) {
            const auto status = c->GetStatus();
            // Each comparison adds 0 or 1. The counts may overlap: a destination that has failed
            // and waits to reconnect is both starting and failed.
            connected += status == connections::StatusConnected;
            starting += status == connections::StatusStarting || c->ReconnectingIn() > 0;
            failed += status == connections::StatusFailed || c->Failure().Failed();
        }
    }
    // The most urgent state wins: with two connected and one failed, the failed icon is shown.
    const data::PanelState state = failed      ? data::PanelState::Failed
                                   : starting  ? data::PanelState::Busy
                                   : connected ? data::PanelState::Connected
                                               : data::PanelState::Idle;
    desktop_bus::TrayStatus status;
    status.Title = kMainWindowTitle;
    status.IconName = std::string(kAppID) + "-" + stateName(state);  // as installed in the icon theme
    status.Pixmaps = pixmaps(state);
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

constexpr char kClosedToPanelTitle[] = "Orvane ZTNA is still running";
constexpr char kClosedToPanelText[] = "Your tunnels stay up. Open the window or quit from the icon in the panel.";

// Members are destroyed in reverse order, so the icon goes before the menu it was started with;
// keep `menu` declared above `icon` and `started`.
struct Panel {
    std::shared_ptr<config::Config> config;
    std::shared_ptr<xlog::Logger> log;
    std::weak_ptr<toolkit::Window> window;
    std::unique_ptr<PanelMenu> menu;
    std::unique_ptr<desktop_bus::TrayIcon> icon;  // once started
    bool hostPresent = false;
    // 0 stands for no listener, and StopPanelIcon then removes none.
    int stateListener = 0;
    // The start on its own thread; it writes `started` and `hostAtStart`, then hands over.
    std::thread starting;
    util::Result<std::unique_ptr<desktop_bus::TrayIcon>> started = util::Fail("not started");
    bool hostAtStart = false;
    std::function<void(bool)> ready;
};
std::unique_ptr<Panel> gPanel;  // user-interface thread only

// Callers check gPanel first. Id 0 is the root, so the whole menu is announced as changed.
void refresh() {
    if (!gPanel->icon) return;
    gPanel->icon->SetStatus(gPanel->menu->Status());
    gPanel->icon->MenuChanged(0);
}

void stateChanged(const std::weak_ptr<connections::Connection>& weak, connections::Status state) {
    auto connection = weak.lock();
    // This runs from a queued task: by now the panel may have been stopped or the connection
    // destroyed.
    if (!gPanel || !gPanel->icon || !connection) return;
    if (state == connections::StatusStarting) {
        gPanel->menu->NoteStarted(*connection);
        gPanel->icon->MenuChanged(0);  // it moves to the front
    }
    // Computed from the whole list, since one tunnel's change says nothing about the others'
    // states.
    gPanel->icon->SetStatus(gPanel->menu->Status());
    std::vector<int> changed = {PanelMenu::kStopAll};
    // 0 must not be passed on, as it would name the root instead of an entry.
    if (const int id = gPanel->menu->IdOf(*connection)) changed.push_back(id);
    gPanel->icon->ItemsChanged(changed);
}

void hostChanged(bool present) {
    if (!gPanel) return;
    gPanel->hostPresent = present;
    // Without a panel a hidden window could not be reached again.
    auto window = gPanel->window.lock();
    if (!present && window && !window->Closed() && !window->Shown()) {
        if (gPanel->log) gPanel->log->Info("the panel went: showing the window");
        window->Show();
    }
}

// On the user-interface thread once the start's thread is done.
void adoptStarted() {
    if (!gPanel || !gPanel->starting.joinable()) return;
    // Joined before `started` and `hostAtStart` are read: the thread wrote both, and the join
    // makes its writes visible here.
    gPanel->starting.join();
    auto ready = std::move(gPanel->ready);
    if (gPanel->started) {
        gPanel->icon = std::move(*gPanel->started);
        // Asked again, because a panel may have registered since the thread last looked.
        gPanel->hostPresent = gPanel->hostAtStart || gPanel->icon->HostPresent();
        gPanel->stateListener =
            connections::AddStateListener([](connections::Connection& connection, connections::Status state) {
                // The listener may be called on any thread, so it only posts a task. The weak
                // pointer keeps that task from prolonging the connection's life.
                std::weak_ptr<connections::Connection> weak = connection.weak_from_this();
                toolkit::RunOnMain([weak, state] { stateChanged(weak, state); });
            });
        refresh();  // the list may have been read meanwhile
    } else if (gPanel->log) {
        gPanel->log->Debug("no panel icon: " + gPanel->started.error().message);
    }
    const bool host = gPanel->hostPresent;
    // Reached after a failed start as well, so the caller gets its answer either way.
    if (ready) ready(host);
}

}  // namespace

void StartPanelIconInBackground(const toolkit::WindowPtr& mainWindow, const std::shared_ptr<config::Config>& config,
                                const std::shared_ptr<xlog::Logger>& log, bool waitForHost,
                                std::function<void(bool hostPresent)> ready) {
    // While a panel exists, a second call changes nothing and its `ready` is not called.
    if (gPanel) return;
    auto panel = std::make_unique<Panel>();
    panel->config = config;
    panel->log = log;
    panel->window = mainWindow;
    panel->ready = std::move(ready);
    panel->menu =
        std::make_unique<PanelMenu>(data::ApplicationOptions{.MainWindow = mainWindow, .Config = config, .Log = log});
    // The object stays where it is when the unique_ptr moves into gPanel below, so this pointer
    // holds until StopPanelIcon has joined the thread.
    Panel* p = panel.get();
    // The first status is computed in the capture, on the calling thread, so the new thread does
    // not read it from the menu itself.
    panel->starting = std::thread([p, menu = p->menu.get(), initial = p->menu->Status(), waitForHost] {
        auto started = desktop_bus::StartTray(
            *menu, [](std::function<void()> task) { toolkit::RunOnMainQuietly(std::move(task)); }, build::APP_NAME,
            initial, hostChanged);
        constexpr auto kPanelRegisters = std::chrono::seconds(2);
        // The order matters: a failed start is not dereferenced, and the wait is entered only when
        // no panel is there yet.
        p->hostAtStart =
            started && ((*started)->HostPresent() || (waitForHost && (*started)->WaitForHost(kPanelRegisters)));
        p->started = std::move(started);
        // Posted last, once both results are stored.
        toolkit::RunOnMain(adoptStarted);
    });
    // The thread may have posted adoptStarted already, but that task cannot run until this
    // function gives the interface thread back.
    gPanel = std::move(panel);
}

void PanelIconFollow(const data::ApplicationOptions& app) {
    if (!gPanel || !app.List) return;
    // Done even while the icon is still starting: refresh then returns without effect, and
    // adoptStarted calls it again.
    gPanel->menu->Follow(app);
    refresh();
}

bool CloseToPanel(const toolkit::WindowPtr& window) {
    if (!gPanel || !gPanel->icon || !gPanel->hostPresent || !window) return false;
    const auto& config = gPanel->config;
    if (!config || !config->GetKeepRunningInPanel()) return false;
    window->Hide();
    if (gPanel->log) gPanel->log->Info("window closed to the panel; the tunnels keep running");
    // With notifications off the flag stays unset, so the explanation is still given at a later
    // close once they are on.
    if (!config->GetPanelCloseExplained() && config->GetEnableNotifications()) {
        if (auto* app = window->GetApp()) app->SendNotification({kClosedToPanelTitle, kClosedToPanelText});
        config->SetPanelCloseExplained(true);
        // A failed save is only logged; the flag still holds for this run.
        if (auto saved = config->Save(); !saved && gPanel->log)
            gPanel->log->Debug("error saving the settings: " + saved.error().message);
    }
    return true;
}

void StopPanelIcon() {
    if (!gPanel) return;
    // A start still joining the bus is bounded (about a second a step, two for the panel).
    if (gPanel->starting.joinable()) gPanel->starting.join();
    // Removed before the Panel goes; tasks the listener has already queued find gPanel null and
    // return.
    if (gPanel->stateListener) connections::RemoveStateListener(gPanel->stateListener);
    gPanel.reset();  // the icon's bus thread joined
}

void PanelMenuChanged() {
    // Before the icon exists there is nobody to tell, and adoptStarted announces the menu itself.
    if (gPanel && gPanel->icon) gPanel->icon->MenuChanged(0);
}

}  // namespace ui
