// The client's reconnection of dropped tunnels (see connections/reconnect.h), bound to the
// settings, the main window's notifications and the user-interface thread. Made once, when the
// destination list is read; registered as the process's tunnel observer until it is destroyed
// (its timer thread is joined then). User-interface thread only.
#pragma once

#include <memory>

#include "config/config.h"
#include "connections/reconnect.h"
#include "toolkit/window.h"
#include "util/xlog/logger.h"

namespace ui {

// Reads the settings (reconnecting, notifications, the tunnel program) each time it needs them,
// so a change in the options window applies to the next drop.
std::shared_ptr<connections::Reconnector> superviseTunnels(const toolkit::WindowPtr& mainWindow,
                                                           const std::shared_ptr<config::Config>& settings,
                                                           const std::shared_ptr<xlog::Logger>& logger);

}  // namespace ui
