// The user's settings and list as the commands read them, without making any file.
#pragma once

#include <string>

#include "config/config.h"
#include "connections/connection.h"
#include "util/error.h"

namespace commands {

// The settings of `appDir`; defaults when it has no settings file.
util::Result<config::Config> userSettings(const std::string& appDir);

// The list the settings name; an empty one when there is no list file. `openPasswords` opens
// the sealed passwords with the user's key file.
util::Result<connections::ConnectionList> userList(const config::Config& settings, bool openPasswords);

}  // namespace commands
