// The "Export…" and "Import…" rows of the Advanced options: moving the user's own destinations
// to and from a file in the list file's format. The path is asked with askForPath; the file
// work runs on the user-interface thread once the path is known, as does everything here.
// Each ends with a notification (whatever the notifications setting says) or, on failure, an
// error dialog on the main window and an error on the default logger.
#pragma once

#include <string>

#include "toolkit/toolkit.h"
#include "ui/data/options.h"

namespace ui {

// The buttons of the two rows.
toolkit::WidgetPtr exportButton(const data::ApplicationOptions& app);
toolkit::WidgetPtr importButton(const data::ApplicationOptions& app);

// Writes every destination of the list to `file` (replaced whole; a new file is private to
// the user): "Exported N destinations".
void exportListTo(const data::ApplicationOptions& app, const std::string& file);
// Adds the destinations of `file` to the list and saves it: "Imported N destinations,
// skipped M" (", refused K" when AppendNew refused any). A file that does not decode changes
// nothing.
void importListFrom(const data::ApplicationOptions& app, const std::string& file);

}  // namespace ui
