// The group selection panels: the list of check boxes choosing the groups whose destinations
// the client offers, shown as the options entry "Group Selection" and once at the first start
// as a full-window panel with "Continue".
//
// Everything runs on the user-interface thread. The panels hold no state: the selection lives
// in Config (UrlGroupSelection.Selected, in ticking order) and its file. Building the box and
// every change of it store Selected and run SyncUGS, which saves. A panel lives until a caller
// replaces the child of the main window's container.
#pragma once

#include "toolkit/widget.h"
#include "ui/data/options.h"

namespace ui {

// The options entry's panel; the same as UrlGroupSelectionPanel.
toolkit::WidgetPtr GroupSelectionOptions(const data::ApplicationOptions& app);

// The header above the selection box.
toolkit::WidgetPtr UrlGroupSelectionPanel(const data::ApplicationOptions& app);

// The header, the selection box and "Continue", which puts a new main view in the main window.
toolkit::WidgetPtr UrlGroupSelectionInitialPanel(const data::ApplicationOptions& app);

// The check group of the document's shown names (byte order) in a vertical scroll, or a centred
// "UGS Disabled" when there is no document.
toolkit::WidgetPtr ugsSelectionBox(const data::ApplicationOptions& app);

}  // namespace ui
