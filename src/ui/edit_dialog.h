// The dialog that creates a destination (empty key) or edits or deletes one (its key in the
// list). It works on copies of the destination's fields bound to its entries; nothing reaches
// the list before "Create", "Save" or "Delete". Its rows follow the chosen application type
// and the automatic-address check box; every rebuild of them holds the dialog's own mutex.
//
// Lifecycle: built (not shown) -> shown by the caller -> closed by "Cancel", Escape, the
// confirm button or "Delete". The confirm button writes the destination into the list, saves
// the list file and redraws the panel's top bar, list and the navigation tree; "Delete"
// removes it (killing its tunnel), saves and redraws the list and the tree. A save that fails
// is shown in an error dialog: a new destination is taken out of the list again and its dialog
// shown anew with the values typed; an edit or a removal stays in the list (the error says the
// edit is not saved). Everything runs on the user-interface thread.
#pragma once

#include <string>

#include "connections/connection.h"
#include "toolkit/dialog.h"
#include "ui/data/options.h"
#include "ui/panels.h"

namespace ui {

// The application types the dialog offers, in the order shown.
inline constexpr const char* kEditAppTypes[] = {"tcp", "rdp", "ssh", "sapgui", "saperion"};

// The dialog for `connection` (its fields fill the form), not shown yet. `key` empty: a new
// destination. The list, settings and main window come from `app`; the Redraws from `panel`
// (any of its records may be absent).
toolkit::DialogPtr editConnectionDialogForm(const data::ApplicationOptions& app, const std::string& key,
                                            const DestinationsPanelOptions& panel,
                                            const connections::Connection& connection);

// The URL as stored: spaces removed at both ends, then one leading "https://" (only that
// exact lower-case prefix).
std::string cleanConnectionUrl(const std::string& url);

}  // namespace ui
