// The embedded artwork, as named in-memory resources.
#pragma once

#include <string_view>
#include <vector>

#include "toolkit/resource.h"

namespace data {

// "orvane-icon.png", the product icon (254 x 221).
toolkit::ResourcePtr OrvaneIcon();
// "cloudflare-icon.png", the partner mark of the credit row (630 x 285).
toolkit::ResourcePtr CloudflareIcon();
// The panel icon's states: no tunnel running, all connected, one starting or reconnecting, one
// failed (in this order).
enum class PanelState { Idle, Connected, Busy, Failed };
// "panel-<state>-<n>.png" for n = 22, 32, 48, smallest first.
const std::vector<toolkit::ResourcePtr>& PanelIcons(PanelState state);
// The resource of that name; null when there is none.
toolkit::ResourcePtr ResourceNamed(std::string_view name);

}  // namespace data
