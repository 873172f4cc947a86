/*
 * Runs a record's rebuild callback, or does nothing while none is set.
 */
#include "ui/panels.h"

namespace ui {

void PanelConstruct::CallRedraw() const {
    if (Base.Redraw) Base.Redraw();
}

void NavTreeConstruct::CallRedraw() const {
    if (Base.Redraw) Base.Redraw();
}

}  // namespace ui
