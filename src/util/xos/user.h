// The current user's account name and directories, from the system's account database
// (never from environment variables).
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace xos {

// The current user's account name; of a name holding "/" (a domain account), the part
// after the first "/". Failure: "unable to read current user; <cause>".
util::Result<std::string> TrueUserName();

// The current user's home directory: on macOS "/Users/" + the true user name, elsewhere the
// home directory of the user's account entry. Failure: "error requesting TrueUserName; <cause>".
util::Result<std::string> Home();

// The user's configuration directory: the home directory joined with ".config".
util::Result<std::string> Config();

// Seams for the parts that depend on the account, so they can be tested with any name.
std::string TrueUserNameOf(std::string_view accountName);
std::string MacHomeOf(std::string_view trueUserName);

}  // namespace xos
