/*
 * Swaps the content of the main window's container between the options view and a new main view.
 * Selecting a tree entry looks up its panel and hands the view to showPanel, which builds it into
 * the right-hand stack. That stack has to exist before the tree, because building the tree already
 * selects an entry. Escape is bound while the options are up and released on the way back.
 */
#include "ui/options_window.h"

#include "toolkit/keys.h"
#include "ui/general_options.h"
#include "ui/group_panels.h"
#include "ui/main_window.h"
#include "ui/support_options.h"

namespace ui {

const std::map<std::string, AuxPanelInfo> optionsPanels = {
    {"default", {"General", GeneralOptions}},
    {"ugs", {"Group Selection", GroupSelectionOptions}},
    {"support", {"Support", SupportOptions}},
};

const std::map<std::string, std::vector<std::string>> optionsIndex = {
    {"", {"default", "ugs", "support"}},
};

namespace {
const toolkit::Shortcut kBackKey{toolkit::keys::Escape, toolkit::ModNone};
}  // namespace

void showMainView(const data::ApplicationOptions& app) {
    if (!app.MainWindowContainer) return;
    // Unbound here, so Escape has no leftover action in the main view, whichever way the options
    // were left.
    if (app.MainWindow) app.MainWindow->RemoveShortcut(kBackKey);
    app.MainWindowContainer->SetObjects({mainWindow(app)});
    app.MainWindowContainer->Refresh();
}

std::shared_ptr<toolkit::Tree> buildOptionsNavTree(const ShowOptionsPanel& showPanel) {
    auto tree = toolkit::NewTree();
    tree->ChildUIDs = [](const std::string& key) -> std::vector<std::string> {
        auto found = optionsIndex.find(key);
        // A key without an entry has no children: "ugs" gives an empty list here and false in
        // IsBranch.
        return found == optionsIndex.end() ? std::vector<std::string>{} : found->second;
    };
    tree->IsBranch = [](const std::string& key) {
        auto found = optionsIndex.find(key);
        return found != optionsIndex.end() && !found->second.empty();
    };
    // UpdateNode replaces this text; it stays visible only when the key has no panel.
    tree->CreateNode = [](bool) -> toolkit::WidgetPtr { return toolkit::NewLabel("Draw Error"); };
    tree->UpdateNode = [](const std::string& key, bool, const toolkit::WidgetPtr& node) {
        auto found = optionsPanels.find(key);
        if (found == optionsPanels.end()) {
            toolkit::LogError("Missing panel: " + key);
            return;
        }
        if (auto label = std::dynamic_pointer_cast<toolkit::Label>(node)) label->SetText(found->second.Title);
    };
    tree->NodeName = [](const std::string& key) {
        auto found = optionsPanels.find(key);
        return found == optionsPanels.end() ? key : found->second.Title;
    };
    tree->OnSelected = [showPanel](const std::string& key) {
        auto found = optionsPanels.find(key);
        if (found != optionsPanels.end()) showPanel(found->second.Title, found->second.View);
    };
    tree->Refresh();
    // Must follow the assignment of OnSelected, or the first panel would not be shown.
    tree->Select("default");
    return tree;
}

toolkit::WidgetPtr optionsMenuPane(const ShowOptionsPanel& showPanel, const data::ApplicationOptions& app) {
    auto back = toolkit::NewButtonWithIcon("Back", toolkit::Icon::BackArrow, [app] { showMainView(app); });
    auto bottom = toolkit::NewVBox({toolkit::NewSeparator(), back});
    return toolkit::NewBorder(nullptr, bottom, nullptr, nullptr, {buildOptionsNavTree(showPanel)});
}

void setOptionsWindow(const data::ApplicationOptions& app) {
    if (!app.MainWindowContainer) return;
    auto content = toolkit::NewStack();
    // The split below holds this stack and this stack holds content, so the weak pointer stays
    // valid while the options are in the container.
    auto right = toolkit::NewStack({content});
    // The tree keeps this callback; like the main view's, it does not keep the right side alive.
    std::weak_ptr<toolkit::Container> weakContent = content;
    ShowOptionsPanel showPanel = [app, weakContent](const std::string&, const OptionsView& view) {
        auto stack = weakContent.lock();
        // A selection that arrives after the right side is gone has nothing to fill.
        if (!stack) return;
        stack->SetObjects({view(app)});
        stack->Refresh();
    };
    auto split = toolkit::NewHSplit(optionsMenuPane(showPanel, app), right);
    split->SetOffset(0.25f);
    app.MainWindowContainer->SetObjects({split});
    app.MainWindowContainer->Refresh();
    // Escape leaves the options as Back does.
    if (app.MainWindow) app.MainWindow->AddShortcut(kBackKey, [app] { showMainView(app); });
}

}  // namespace ui
