// The client's look as the user chose it: the text size (100, 125, 150 or 200 %, multiplying
// the screen's scale) and the appearance ("dark", the default whatever the desktop prefers;
// "light"; "system"). "system" follows the desktop's colour-scheme preference, read through the
// desktop portal and followed as it changes; without a portal or a preference it is dark.
// Lifecycle: StartAppearance once the application is made (applies the settings; the portal is
// asked on a thread of its own) -> ApplyAppearance after the settings changed -> StopAppearance
// after the loop. User-interface thread.
#pragma once

#include <memory>
#include <string>

#include "config/config.h"
#include "desktop_bus/color_scheme.h"
#include "toolkit/app.h"
#include "util/xlog/logger.h"

namespace ui {

// The variant for the setting and the desktop's preference.
toolkit::ThemeVariant VariantFor(const std::string& appearance, desktop_bus::ColorScheme system);

void StartAppearance(const toolkit::AppPtr& app, const std::shared_ptr<config::Config>& config,
                     const xlog::Logger& logger);
// The settings changed: the text size and the variant follow at once.
void ApplyAppearance();
// The desktop's preference changed (the portal's watch, or a test).
void SystemSchemeChanged(desktop_bus::ColorScheme scheme);
void StopAppearance();

}  // namespace ui
