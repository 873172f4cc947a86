// Quick connect: Control+K on the main window opens a palette over the main view that finds
// destinations by name, host name and tags as the user types (see quick_match.h). Enter runs
// the chosen row's connect action (start, or stop when connected), Shift+Enter its launch
// action; either closes the palette first, so an error dialog shows on the main window.
//
// The palette ranks a snapshot of the list taken when it opens (the one of the last opening
// while the list is unchanged); a destination removed while it is open is passed over when
// chosen. User-interface thread only.
#pragma once

#include "toolkit/dialog.h"
#include "toolkit/palette.h"
#include "ui/data/options.h"

namespace ui {

// The palette's title.
inline constexpr const char* kQuickConnectTitle = "Quick Connect";

// Shows the palette on the main window; null without a main window or a list.
toolkit::DialogPtr openQuickConnect(const data::ApplicationOptions& app);

// Registers Control+K on the main window; the handler holds the window weakly.
void addQuickConnectShortcut(const data::ApplicationOptions& app);

}  // namespace ui
