// The accessibility interfaces this server answers, as D-Bus introspection data: GDBus checks
// every incoming call and property access against it before the server sees the call.
#pragma once

#include <gio/gio.h>

namespace desktop_bus::iface {

inline constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
inline constexpr const char* kApplication = "org.a11y.atspi.Application";
inline constexpr const char* kComponent = "org.a11y.atspi.Component";
inline constexpr const char* kAction = "org.a11y.atspi.Action";
inline constexpr const char* kText = "org.a11y.atspi.Text";
inline constexpr const char* kEditableText = "org.a11y.atspi.EditableText";
inline constexpr const char* kValue = "org.a11y.atspi.Value";
inline constexpr const char* kSelection = "org.a11y.atspi.Selection";
inline constexpr const char* kCache = "org.a11y.atspi.Cache";
inline constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// The parsed description, built once and kept for the life of the process (GDBus holds
// references to it while objects are registered).
GDBusNodeInfo* Node();
GDBusInterfaceInfo* Find(const char* name);

}  // namespace desktop_bus::iface
