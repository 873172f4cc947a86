// Handing paths and URLs to the desktop: the system's opener and the file manager's reveal.
// Neither call waits for the program it starts.
#pragma once

#include <string>
#include <vector>

#include "util/error.h"
#include "util/xcmd/spawn.h"

namespace xcmd {

// Opens a path or URL with its default application ("xdg-open"; "open" on macOS).
util::Result<Process> OpenFile(const std::string& target);

// Shows a file in the file manager (org.freedesktop.FileManager1.ShowItems over the session
// bus; "open -R" on macOS). When the file manager cannot do it, the parent directory is
// opened instead.
util::Result<void> SelectFile(const std::string& path);

// The argument list of `gdbus` that asks the file manager to show `path` (absolute).
std::vector<std::string> ShowItemsArgs(const std::string& path);

}  // namespace xcmd
