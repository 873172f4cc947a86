// The "Support" options panel: the run's session identifier and a button that copies it to the
// main window's clipboard. Built on the user-interface thread; it holds no state.
#pragma once

#include "toolkit/widget.h"
#include "ui/data/options.h"

namespace ui {

toolkit::WidgetPtr SupportOptions(const data::ApplicationOptions& app);

}  // namespace ui
