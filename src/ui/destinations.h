// The destinations panel of a navigation node: a top bar (search entry, add button) above the
// list of the destinations that pass the node's filter.
//
// A panel lives until the main view shows another panel or is replaced. Building it clears
// the search expression of its node's filter, so a panel opens with an empty search and shows
// every destination of the node. Its search entry and its Control+F registration live as long
// as the panel; the panel built last owns the shortcut. Everything runs on the user-interface
// thread.
#pragma once

#include <memory>
#include <string>

#include "connections/filter.h"
#include "toolkit/toolkit.h"
#include "ui/data/options.h"
#include "ui/panels.h"

namespace ui {

// From this many destinations on, typing does not filter; Enter still does.
inline constexpr size_t kSearchAsYouTypeLimit = 1000;

// The panel for the options' List, NavTree and Filter; it makes its own top bar and list
// container (those of the options are not used).
toolkit::WidgetPtr Destinations(data::ApplicationOptions app, DestinationsPanelOptions options);

// Makes the search entry once and returns the top bar's Redraw.
std::function<void()> setDestinationTopBarDrawFunc(const data::ApplicationOptions& app,
                                                   const std::shared_ptr<DestinationTopBarPanelConstruct>& topBar,
                                                   const std::shared_ptr<PanelConstruct>& listPanel,
                                                   const std::shared_ptr<toolkit::List>& list,
                                                   const std::shared_ptr<NavTreeConstruct>& navTree,
                                                   const std::shared_ptr<connections::FilterInfo>& filter);

// The search entry: placeholder "Search Connections...", the search icon at its right end. A
// valid expression becomes the filter's and redraws the list; an invalid one is logged and
// changes nothing. Registers Control+F on the main window to focus it.
std::shared_ptr<toolkit::Entry> createSearchbarWidget(const data::ApplicationOptions& app,
                                                      const std::shared_ptr<DestinationTopBarPanelConstruct>& topBar,
                                                      const std::shared_ptr<PanelConstruct>& listPanel,
                                                      const std::shared_ptr<toolkit::List>& list,
                                                      const std::shared_ptr<NavTreeConstruct>& navTree,
                                                      const std::shared_ptr<connections::FilterInfo>& filter);

// Installs the list drawer as the list container's Redraw: the keys GetFiltered gives for
// the panel's filter, one row per key.
void setDestinationListDrawFunc(const data::ApplicationOptions& app, const DestinationsPanelOptions& panel);

// The add button's handler: the one place that opens the edit dialog for a new destination.
void openNewDestination(const data::ApplicationOptions& app, const DestinationsPanelOptions& panel);

}  // namespace ui
