#include "ui/group_panels.h"

#include "toolkit/label.h"

namespace ui {

toolkit::WidgetPtr ugsSelectionBox(const data::ApplicationOptions& /*app*/) {
    return toolkit::NewLabel("UGS Disabled");
}

toolkit::WidgetPtr UrlGroupSelectionPanel(const data::ApplicationOptions& app) { return ugsSelectionBox(app); }

toolkit::WidgetPtr UrlGroupSelectionInitialPanel(const data::ApplicationOptions& app) { return ugsSelectionBox(app); }

toolkit::WidgetPtr GroupSelectionOptions(const data::ApplicationOptions& app) { return UrlGroupSelectionPanel(app); }

}  // namespace ui
