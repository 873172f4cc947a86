// The main view: the navigation tree of the destinations' tags on the left (with the version
// and the "Options" button below it), the panel of the selected node on the right, and the
// clean-up when the main window closes.
//
// mainPanels and mainIndex are process-wide and touched on the user-interface thread only.
// mainPanels starts with "default" ("All Destinations") and only ever gains or replaces
// entries; mainIndex is replaced whole by every run of the tree builder. A main view lives
// until a caller replaces the child of the main window's container; a new one selects the
// node saved in TagState again.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "connections/filter.h"
#include "toolkit/toolkit.h"
#include "ui/data/options.h"
#include "ui/panels.h"

namespace ui {

inline constexpr const char* kDefaultNode = "default";

// Node key -> navigation entry.
extern std::map<std::string, DestinationsPanelInfo> mainPanels;
// Node key -> keys of its children, in display order once sortMainIndex ran; the root is "".
extern std::map<std::string, std::vector<std::string>> mainIndex;

// Puts a view in the right side: (title, filter, view).
using ShowPanel = std::function<void(
    const std::string& title, const std::shared_ptr<connections::FilterInfo>& filter,
    const std::function<toolkit::WidgetPtr(data::ApplicationOptions, DestinationsPanelOptions)>& view)>;

// The main view: the split, owning the tree record its callbacks refer to weakly.
class MainView : public toolkit::Widget {
public:
    MainView(std::shared_ptr<toolkit::Split> split, std::shared_ptr<NavTreeConstruct> tree)
        : split_(std::move(split)), tree_(std::move(tree)) {}

    const std::shared_ptr<toolkit::Split>& Split() const { return split_; }
    const std::shared_ptr<NavTreeConstruct>& NavTree() const { return tree_; }

    toolkit::Size MinSize() override { return split_->MinSize(); }
    void Draw(const toolkit::Rect& area) override { split_->Render(area); }

private:
    std::shared_ptr<toolkit::Split> split_;
    std::shared_ptr<NavTreeConstruct> tree_;
};

// A new main view (split: tree a quarter, panel the rest) with the node of TagState selected.
toolkit::WidgetPtr mainWindow(const data::ApplicationOptions& app);

// The left side: the tree above a separator, "v" + version and the "Options" button.
toolkit::WidgetPtr mainMenuPane(const ShowPanel& showPanel, const data::ApplicationOptions& app,
                                const DestinationsPanelOptions& panel);

// Installs the tree builder as the NavTree's Redraw (it then runs once, from mainMenuPane).
void setMainNavTree(const ShowPanel& showPanel, const data::ApplicationOptions& app,
                    const DestinationsPanelOptions& panel);

// Orders the children of `key`: the root gets "default" first, then the rest in byte order;
// other nodes keep the order the tree builder met them in.
void sortMainIndex(const std::string& key);

// The "Options" button's handler: the one place that will open the options window.
void openOptions(const data::ApplicationOptions& app);

// Kills every started tunnel of the list and waits until each is reaped. States are left as
// they are and nothing is saved.
void onExit(connections::ConnectionList& list, const xlog::Logger& logger);

// Puts both tables back to their state at program start.
void resetMainTables();

}  // namespace ui
