// Start at login: the user's XDG autostart entry "com.orvane.ztna.desktop" in
// "$XDG_CONFIG_HOME/autostart" (an absolute XDG_CONFIG_HOME only, else "~/.config/autostart").
// Plain functions of the calling thread; the desktop reads the entry at the next login.
#pragma once

#include <string>

#include "util/error.h"

namespace xos {

// The directory the desktop reads autostart entries from, for an XDG_CONFIG_HOME value (null or
// relative: not set) and the user's configuration directory.
std::string AutostartDir(const char* xdgConfigHome, const std::string& userConfigDir);

// Where this user's entry lives now: from the environment and the account's home.
util::Result<std::string> AutostartFile();

// The entry that starts `executable` (an absolute path) at login.
std::string AutostartEntry(const std::string& executable);

// Writes the entry at `file` for `executable` (replacing any entry there, the directory made when
// missing) or, with `enabled` false, removes it; a missing entry is already removed.
util::Result<void> SetAutostart(const std::string& file, bool enabled, const std::string& executable);

// Whether an entry exists at `file`.
bool AutostartEnabled(const std::string& file);

// Whether this user's entry exists.
bool StartsAtLogin();

// Sets this user's start at login for the running executable.
util::Result<void> SetStartAtLogin(bool enabled);

}  // namespace xos
