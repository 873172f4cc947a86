// The start-up stages run at the first foreground event.
#pragma once

#include <memory>

#include "config/config.h"
#include "toolkit/container.h"
#include "toolkit/window.h"
#include "util/xlog/logger.h"

namespace ui {

void initializationScreen(const toolkit::WindowPtr& window, const toolkit::ContainerPtr& container,
                          const std::shared_ptr<config::Config>& config, const xlog::Logger& logger);

}  // namespace ui
