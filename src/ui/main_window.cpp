/*
 * Builds the two-sided main view with the tag tree that drives it, and ends the tunnels when the
 * window closes. The tree builder turns slash-separated tags into mainPanels and mainIndex, which
 * the tree's callbacks look up by node key whenever they are called. Selecting a node saves its
 * key and hands its entry to the show-panel callback, which builds the view and swaps it into the
 * right-hand stack. The tree builder must be installed and run before a node can be selected.
 */
#include "ui/main_window.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "build/settings.h"
#include "connections/launchers.h"
#include "ui/data/logo.h"
#include "ui/destinations.h"
#include "ui/options_window.h"
#include "ui/quick_connect.h"
#include "util/xstrings/strings.h"

namespace ui {

namespace {

// The title is only the text shown; the filter carries the full tag path. An empty tag goes with
// "All Destinations".
DestinationsPanelInfo newEntry(std::string title, std::string tag) {
    auto filter = std::make_shared<connections::FilterInfo>();
    filter->Tag = std::move(tag);
    return {std::move(title), std::move(filter), Destinations};
}

std::map<std::string, DestinationsPanelInfo> initialPanels() {
    std::map<std::string, DestinationsPanelInfo> panels;
    panels.emplace(kDefaultNode, newEntry("All Destinations", ""));
    return panels;
}

std::map<std::string, std::vector<std::string>> initialIndex() { return {{"", {kDefaultNode}}}; }

// Cuts at every slash and keeps empty pieces until CleanSlice gets them: "a//b" arrives there as
// "a", "" and "b". The caller has to accept an empty result.
std::vector<std::string> splitTag(const std::string& tag) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t slash = tag.find('/', start);
        pieces.push_back(tag.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return xstrings::CleanSlice(pieces);
}

// Several destinations can share a tag or a part of one, so a key is added to its parent only
// once. The parent's list is created on first use.
void addChild(const std::string& parent, const std::string& key) {
    auto& children = mainIndex[parent];
    if (!xstrings::SliceContainsExactString(children, key)) children.push_back(key);
}

const xlog::Logger& loggerOf(const data::ApplicationOptions& app) {
    static const xlog::Logger none;
    return app.Log ? *app.Log : none;
}

// The tree builder: the tables from the destinations' tags, then the tree's callbacks.
void buildTree(const ShowPanel& showPanel, const data::ApplicationOptions& app, const DestinationsPanelOptions& panel) {
    // Only the index starts afresh. A tag that no destination carries any more loses its node,
    // while its entry in mainPanels stays behind without being reachable from the root.
    mainIndex = initialIndex();
    for (const auto& [id, connection] : app.List->Connections) {
        for (const auto& tag : connection->Tags) {
            auto pieces = splitTag(tag);
            if (pieces.empty()) continue;
            std::string key = pieces[0];
            mainPanels[key] = newEntry(pieces[0], key);
            addChild("", key);
            // Each round extends the key by one piece and hangs it under the previous key. The tag
            // "eu/db/main" gives the keys "eu", "eu/db" and "eu/db/main" with the titles "eu",
            // "db" and "main", so equal titles under different parents stay separate nodes.
            for (size_t i = 1; i < pieces.size(); ++i) {
                std::string parent = key;
                key += "/" + pieces[i];
                mainPanels[key] = newEntry(pieces[i], key);
                addChild(parent, key);
            }
        }
    }

    auto& tree = *panel.NavTree->Tree;
    tree.ChildUIDs = [](const std::string& key) -> std::vector<std::string> {
        // Sorting happens at lookup, so the builder can append the keys in any order.
        sortMainIndex(key);
        auto found = mainIndex.find(key);
        return found == mainIndex.end() ? std::vector<std::string>{} : found->second;
    };
    tree.IsBranch = [](const std::string& key) {
        auto found = mainIndex.find(key);
        return found != mainIndex.end() && !found->second.empty();
    };
    tree.CreateNode = [](bool) -> toolkit::WidgetPtr {
        // A placeholder that UpdateNode replaces; it stays visible if the node's key has no panel
        // entry.
        auto label = toolkit::NewLabel("Draw Error");
        label->SetCut(true);  // a long tag is cut with "…" at the sidebar's edge
        return label;
    };
    tree.UpdateNode = [](const std::string& key, bool, const toolkit::WidgetPtr& node) {
        auto found = mainPanels.find(key);
        if (found == mainPanels.end()) {
            toolkit::LogError("Missing panel: " + key);
            return;
        }
        if (auto label = std::dynamic_pointer_cast<toolkit::Label>(node)) label->SetText(found->second.Title);
    };
    tree.NodeName = [](const std::string& key) {
        auto found = mainPanels.find(key);
        return found == mainPanels.end() ? key : found->second.Title;
    };
    tree.OnSelected = [showPanel, app](const std::string& key) {
        auto found = mainPanels.find(key);
        if (found == mainPanels.end()) return;
        if (app.Config) {
            app.Config->TagState = key;
            (void)app.Config->Save();  // the panel shows all the same
        }
        // A copy, so that a rebuild of the tree during showPanel can overwrite the table's entry
        // without changing the title and filter being used.
        const DestinationsPanelInfo entry = found->second;
        showPanel(entry.Title, entry.Filter, entry.View);
    };
    // Comes after the tables and callbacks are set, so the redrawn tree uses the new ones.
    tree.Refresh();
}

}  // namespace

std::map<std::string, DestinationsPanelInfo> mainPanels = initialPanels();
std::map<std::string, std::vector<std::string>> mainIndex = initialIndex();

void resetMainTables() {
    mainPanels = initialPanels();
    mainIndex = initialIndex();
}

void sortMainIndex(const std::string& key) {
    if (!key.empty()) return;
    auto& children = mainIndex[""];
    std::vector<std::string> rest;
    for (const auto& child : children) {
        // The default node is taken out here and put back in front below, whatever its position
        // was: "web", "default", "db" becomes "default", "db", "web".
        if (child != kDefaultNode) rest.push_back(child);
    }
    std::sort(rest.begin(), rest.end());
    children.assign(1, kDefaultNode);
    children.insert(children.end(), rest.begin(), rest.end());
}

void openOptions(const data::ApplicationOptions& app) { setOptionsWindow(app); }

void setMainNavTree(const ShowPanel& showPanel, const data::ApplicationOptions& app,
                    const DestinationsPanelOptions& panel) {
    // The callback lives in the NavTree record: it must not own it.
    DestinationsPanelOptions weakened = panel;
    std::weak_ptr<NavTreeConstruct> weakTree = panel.NavTree;
    weakened.NavTree.reset();
    // The lock lasts for one run and sits in a local copy, so the record never comes to own
    // itself. Once the main view has released the record, a late call does nothing.
    panel.NavTree->Base.Redraw = [showPanel, app, weakened, weakTree] {
        auto options = weakened;
        options.NavTree = weakTree.lock();
        if (options.NavTree) buildTree(showPanel, app, options);
    };
}

toolkit::WidgetPtr mainMenuPane(const ShowPanel& showPanel, const data::ApplicationOptions& app,
                                const DestinationsPanelOptions& panel) {
    auto options = toolkit::NewButtonWithIcon("Options", toolkit::Icon::Settings, [app] { openOptions(app); });
    auto optionsBox = toolkit::NewVBox({options});
    setMainNavTree(showPanel, app, panel);
    // Needs the Redraw installed by the line above; it fills the tables and sets the callbacks
    // that a later selection depends on.
    panel.NavTree->CallRedraw();
    auto bottom = toolkit::NewVBox({toolkit::NewSeparator(), toolkit::NewLabel("v" + build::APP_VERSION), optionsBox});
    return toolkit::NewBorder(nullptr, bottom, nullptr, nullptr, {panel.NavTree->Object()});
}

toolkit::WidgetPtr mainWindow(const data::ApplicationOptions& app) {
    DestinationsPanelOptions panel;
    panel.NavTree = std::make_shared<NavTreeConstruct>();
    panel.List = std::make_shared<toolkit::List>();

    auto credit =
        toolkit::NewBorder(nullptr, nullptr, nullptr, toolkit::NewLabel("Orvane ZTNA v" + build::APP_VERSION));
    auto welcome = toolkit::NewVBox({data::OrvaneCloudflareLogo(), credit});
    // Holds the welcome text until the first selection; from then on showPanel replaces its only
    // child.
    auto content = toolkit::NewStack({toolkit::NewCenter({welcome})});
    auto right = toolkit::NewStack({content});

    std::weak_ptr<toolkit::Container> weakContent = content;
    // The show-panel callback is held by the tree: it refers to the tree record weakly.
    DestinationsPanelOptions shown = panel;
    shown.NavTree.reset();
    std::weak_ptr<NavTreeConstruct> weakTree = panel.NavTree;
    ShowPanel showPanel =
        [app, shown, weakTree, weakContent](
            const std::string&, const std::shared_ptr<connections::FilterInfo>& filter,
            const std::function<toolkit::WidgetPtr(data::ApplicationOptions, DestinationsPanelOptions)>& view) {
            // The stack belongs to the view's right side. If that view has been replaced, a late
            // selection ends here instead of drawing into a discarded panel.
            auto stack = weakContent.lock();
            if (!stack) return;
            auto options = shown;
            options.NavTree = weakTree.lock();
            options.Filter = filter;
            stack->SetObjects({view(app, options)});
            stack->Refresh();
        };
    auto left = mainMenuPane(showPanel, app, panel);

    auto split = toolkit::NewHSplit(left, right);
    split->SetOffset(0.25f);
    // The view takes over ownership of the tree record. With only the local panel holding it, the
    // record could be gone on return, and the weak pointers in the redraw and show-panel callbacks
    // would lock to nothing.
    auto view = std::make_shared<MainView>(split, panel.NavTree);

    const std::string selected = app.Config ? app.Config->TagState : std::string();
    // Possible only now that mainMenuPane has filled the tables. A saved key without a panel entry
    // is ignored by OnSelected, which leaves the welcome text in place.
    if (!selected.empty()) panel.NavTree->Select(selected);
    loggerOf(app).Debug("selected tag: " + selected);
    addQuickConnectShortcut(app);
    return view;
}

void onExit(connections::ConnectionList& list, const xlog::Logger& logger) {
    // Tunnels are ended one after another, each with a wait limited to five seconds, so three that
    // do not end can delay the exit by about 15 seconds.
    for (const auto& [id, connection] : list.Connections) {
        connection->CancelReconnect();  // the tunnels end now; none is started again
        auto process = connection->Cmd;
        // A destination that was never started has no process, but its reconnection has been
        // cancelled all the same.
        if (!process) continue;
        // Ended tunnels are reaped, so one stopped or ended earlier needs no signal and its
        // kill is no failure (as when a destination is removed).
        if (auto killed = process->Kill(); !killed) {
            if (!process->Exited()) logger.Error("error killing process: " + killed.error().message);
        } else {
            (void)process->Wait(std::chrono::seconds(5));
        }
        logger.Debug("closed \"" + connection->Name + "\" on application exit");
    }
    // The .rdp and .bat files of this run hold host and user names: they go with the client.
    connections::RemoveLauncherFiles(logger);
}

}  // namespace ui
