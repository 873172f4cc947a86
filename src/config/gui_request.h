// What the gui command hands to the graphical client once its flags are applied: the log
// level asked for and the tag state to start with. Shared by the command line and the
// window, neither of which depends on the other.
#pragma once

#include <string>

#include "util/xlog/logger.h"

namespace config {

struct GuiRequest {
    xlog::Level requestedLevel = xlog::Level::Info;
    std::string tagState;
};

}  // namespace config
