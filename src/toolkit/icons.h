// The named icon set, drawn as glyphs of the icon font merged into every text font.
#pragma once

#include <string>
#include <string_view>

namespace toolkit {

enum class Icon {
    None,
    Settings,
    Add,
    Search,
    CheckBoxEmpty,
    CheckBoxTicked,
    Information,
    Edit,
    Play,
    Login,
    Logout,
    Copy,
    RestoreWindow,
    BackArrow,
    // Tunnel states: not running, connected, failed. Shaped unlike a check box on purpose.
    StateIdle,
    StateConnected,
    StateFailed,
};

// The glyph of the icon as UTF-8 text; empty for Icon::None.
std::string_view IconText(Icon icon);
// A stable name for tests and logs ("settings", "add", ...).
std::string_view IconName(Icon icon);

namespace detail {
// The code points of every named icon, as ImGui glyph ranges (pairs, 0-terminated).
const unsigned short* IconGlyphRanges();
}  // namespace detail

}  // namespace toolkit
