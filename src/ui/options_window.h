// The options view: it replaces the main view inside the main window (it is not a window of
// its own). On the left a tree of the option panels ("General", "Group Selection", "Support")
// above "Back"; on the right the selected panel, built anew from the settings at every
// selection, so a panel's unsaved values are dropped when another entry is chosen.
//
// Everything runs on the user-interface thread. optionsPanels and optionsIndex are fixed for
// the process. The view lives from the "Options" button until "Back", which puts a new main
// view in the main window's container.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"
#include "ui/data/options.h"

namespace ui {

using OptionsView = std::function<toolkit::WidgetPtr(const data::ApplicationOptions&)>;

// One entry of the options navigation.
struct AuxPanelInfo {
    std::string Title;
    OptionsView View;
};

// Entry key -> entry: "default" (General), "ugs" (Group Selection), "support" (Support).
extern const std::map<std::string, AuxPanelInfo> optionsPanels;
// Node key -> keys of its children; the root is "". No entry has children.
extern const std::map<std::string, std::vector<std::string>> optionsIndex;

// Puts a panel in the right side: (title, view); the title is not shown.
using ShowOptionsPanel = std::function<void(const std::string& title, const OptionsView& view)>;

// Builds the options view and makes it the only content of the main window's container.
void setOptionsWindow(const data::ApplicationOptions& app);

// The left side: the tree above a separator and "Back".
toolkit::WidgetPtr optionsMenuPane(const ShowOptionsPanel& showPanel, const data::ApplicationOptions& app);

// The navigation tree, with "default" selected (which shows "General").
std::shared_ptr<toolkit::Tree> buildOptionsNavTree(const ShowOptionsPanel& showPanel);

// Makes a new main view the only content of the main window's container ("Back", "Continue").
void showMainView(const data::ApplicationOptions& app);

}  // namespace ui
