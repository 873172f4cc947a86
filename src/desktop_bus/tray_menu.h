// The menu's wire form: entries as property dictionaries and the layout tree of the menu
// interface, built from the client's TrayMenu on the user-interface thread. A node's children
// are asked for only when they are part of the answer, so a submenu of thousands of entries
// costs nothing until a panel opens it.
#pragma once

#include <string>
#include <vector>

#include <gio/gio.h>

#include "desktop_bus/tray.h"

namespace desktop_bus::traymenu {

// A layout asked with depth -1 stops here: a menu whose ids loop must not hang the answer.
inline constexpr int kMaxDepth = 32;

// The entry's properties that differ from the interface's defaults, as a{sv}; only those named
// in `names` (all when empty). Floating.
GVariant* Properties(const MenuItem& item, const std::vector<std::string>& names);

// The named property's value, its default when the entry does not set it; nullptr for a
// property the interface does not know. Floating.
GVariant* Property(const MenuItem& item, const std::string& name);

// The properties the entry leaves at their defaults: what a change notice lists as removed.
std::vector<std::string> DefaultedProperties(const MenuItem& item);

// (ia{sv}av) of node `id` (0: the root) with its children down to `depth` levels (-1: all, 0:
// the node alone); nullptr when the menu does not know `id`. Floating.
GVariant* Layout(TrayMenu& menu, int id, int depth, const std::vector<std::string>& names);

}  // namespace desktop_bus::traymenu
