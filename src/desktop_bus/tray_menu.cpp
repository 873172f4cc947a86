/*
 * Builds the GVariants that describe the menu from one table, kFields, which holds for each
 * property a test for departing from the default and a way to get its value. Properties and
 * DefaultedProperties apply that test in opposite senses, so for one entry no name is in both.
 * Layout picks the starting node, and Node recurses through TrayMenu::Items, nesting each child's
 * tuple in its parent's.
 */
#include "desktop_bus/tray_menu.h"

#include <algorithm>

namespace desktop_bus::traymenu {

namespace {

// The entry properties of the menu interface: name, whether the entry sets it (else the panel
// uses the default), and its value.
struct Field {
    const char* name;
    bool (*set)(const MenuItem&);
    // Must also give the default when `set` is false, because Property calls it without asking
    // `set`.
    GVariant* (*value)(const MenuItem&);
};

constexpr Field kFields[] = {
    {"type", [](const MenuItem& i) { return i.Separator; },
     [](const MenuItem& i) { return g_variant_new_string(i.Separator ? "separator" : "standard"); }},
    {"label", [](const MenuItem& i) { return !i.Separator && !i.Label.empty(); },
     [](const MenuItem& i) {
         // GVariant strings must be valid UTF-8, so a malformed label goes out as an empty one.
         return g_variant_new_string(g_utf8_validate(i.Label.c_str(), -1, nullptr) ? i.Label.c_str() : "");
     }},
    {"enabled", [](const MenuItem& i) { return !i.Enabled; },
     [](const MenuItem& i) { return g_variant_new_boolean(i.Enabled); }},
    {"visible", [](const MenuItem& i) { return !i.Visible; },
     [](const MenuItem& i) { return g_variant_new_boolean(i.Visible); }},
    {"toggle-type", [](const MenuItem& i) { return i.ToggleType == MenuItem::Check; },
     [](const MenuItem& i) { return g_variant_new_string(i.ToggleType == MenuItem::Check ? "checkmark" : ""); }},
    {"toggle-state", [](const MenuItem& i) { return i.ToggleType == MenuItem::Check; },
     [](const MenuItem& i) {
         // Any non-zero state is sent as 1; an entry without a check mark gives -1.
         return g_variant_new_int32(i.ToggleType != MenuItem::Check ? -1 : i.ToggleState != 0 ? 1 : 0);
     }},
    {"children-display", [](const MenuItem& i) { return !i.Children.empty(); },
     [](const MenuItem& i) { return g_variant_new_string(i.Children.empty() ? "" : "submenu"); }},
};

bool Wanted(const char* name, const std::vector<std::string>& names) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

GVariant* Node(TrayMenu& menu, const MenuItem& item, int depth, int level, const std::vector<std::string>& names) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // With depth 1 the start node (level 0) lists its children, but they (level 1) get an empty
    // array. A negative depth stops at level kMaxDepth.
    bool deeper = depth < 0 ? level < kMaxDepth : level < depth;
    if (deeper && !item.Children.empty())
        for (const MenuItem& child : menu.Items(item.Id))
            g_variant_builder_add(&children, "v", Node(menu, child, depth, level + 1, names));
    // "av" consumes the builder, so `children` needs no end or clear.
    return g_variant_new("(i@a{sv}av)", item.Id, Properties(item, names), &children);
}

}  // namespace

GVariant* Properties(const MenuItem& item, const std::vector<std::string>& names) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    for (const Field& f : kFields)
        if (f.set(item) && Wanted(f.name, names)) g_variant_builder_add(&b, "{sv}", f.name, f.value(item));
    return g_variant_builder_end(&b);
}

GVariant* Property(const MenuItem& item, const std::string& name) {
    for (const Field& f : kFields)
        if (name == f.name) return f.value(item);
    return nullptr;
}

std::vector<std::string> DefaultedProperties(const MenuItem& item) {
    std::vector<std::string> out;
    for (const Field& f : kFields)
        if (!f.set(item)) out.emplace_back(f.name);
    return out;
}

// The root's child list {0} only has to be non-empty: it yields "children-display" and lets Node
// call Items(0), which gives the real entries.
GVariant* Layout(TrayMenu& menu, int id, int depth, const std::vector<std::string>& names) {
    MenuItem node;
    if (id == 0) {
        // The root is the menu itself: always a submenu, whatever the client lists.
        node.Children = {0};
    } else {
        auto item = menu.Item(id);
        if (!item) return nullptr;
        node = std::move(*item);
    }
    return Node(menu, node, depth, 0, names);
}

}  // namespace desktop_bus::traymenu
