/*
 * Wraps PNG bytes linked into the program as toolkit resources. Each accessor builds its resources
 * on the first call and keeps them in a function-local static, so later calls share the same
 * objects.
 */
#include "ui/data/resources.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace data {
namespace embedded {
// The array's length is unknown here, so sizeof cannot be used and a separate symbol carries the
// size.
extern const unsigned char OrvaneIconPng[];
extern const std::size_t OrvaneIconPng_size;
extern const unsigned char CloudflareIconPng[];
extern const std::size_t CloudflareIconPng_size;
// Token pasting forms the symbol names: PANEL_ICON(idle, 22) declares PanelIcon_idle_22 and
// PanelIcon_idle_22_size. The embedded data must define exactly these names or linking fails.
#define PANEL_ICON(state, size)                              \
    extern const unsigned char PanelIcon_##state##_##size[]; \
    extern const std::size_t PanelIcon_##state##_##size##_size;
#define PANEL_ICON_SIZES(state) PANEL_ICON(state, 22) PANEL_ICON(state, 32) PANEL_ICON(state, 48)
PANEL_ICON_SIZES(idle)
PANEL_ICON_SIZES(connected)
PANEL_ICON_SIZES(busy)
PANEL_ICON_SIZES(failed)
#undef PANEL_ICON_SIZES
#undef PANEL_ICON
}  // namespace embedded

namespace {
toolkit::ResourcePtr make(const char* name, const unsigned char* bytes, std::size_t size) {
    // The length is passed explicitly because PNG data contains zero bytes.
    return toolkit::NewStaticResource(name, std::string_view(reinterpret_cast<const char*>(bytes), size));
}
}  // namespace

toolkit::ResourcePtr OrvaneIcon() {
    static const toolkit::ResourcePtr icon =
        make("orvane-icon.png", embedded::OrvaneIconPng, embedded::OrvaneIconPng_size);
    return icon;
}

toolkit::ResourcePtr CloudflareIcon() {
    static const toolkit::ResourcePtr icon =
        make("cloudflare-icon.png", embedded::CloudflareIconPng, embedded::CloudflareIconPng_size);
    return icon;
}

const std::vector<toolkit::ResourcePtr>& PanelIcons(PanelState state) {
// The same macro name now yields an expression instead of declarations; idle and 22 give the name
// "panel-idle-22.png".
#define PANEL_ICON(state, size)                                                  \
    make("panel-" #state "-" #size ".png", embedded::PanelIcon_##state##_##size, \
         embedded::PanelIcon_##state##_##size##_size)
#define PANEL_ICON_SIZES(state) \
    { PANEL_ICON(state, 22), PANEL_ICON(state, 32), PANEL_ICON(state, 48) }
    // The state's integer value picks the row without a range check, so the rows must follow the
    // order of PanelState's enumerators.
    static const std::vector<toolkit::ResourcePtr> icons[] = {PANEL_ICON_SIZES(idle), PANEL_ICON_SIZES(connected),
                                                              PANEL_ICON_SIZES(busy), PANEL_ICON_SIZES(failed)};
#undef PANEL_ICON_SIZES
#undef PANEL_ICON
    return icons[static_cast<int>(state)];
}

toolkit::ResourcePtr ResourceNamed(std::string_view name) {
    // Panel icons are not searched, so their names give null.
    for (const auto& resource : {OrvaneIcon(), CloudflareIcon()}) {
        if (resource->Name == name) return resource;
    }
    return nullptr;
}

}  // namespace data
