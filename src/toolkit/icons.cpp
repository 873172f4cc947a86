/*
 * Keeps one table that ties each icon to its name, its UTF-8 text and its code point. Drawing code
 * and tests look entries up by enum value, while the font loader gets the same entries as glyph
 * ranges, so an icon added to the table is covered in both places.
 */
#include "toolkit/icons.h"

namespace toolkit {
namespace {

// utf8 and codepoint must describe the same character, since one is drawn and the other selects
// the glyph to load. For example, 0xf013 encodes as EF 80 93.
struct IconInfo {
    Icon icon;
    const char* name;
    const char* utf8;
    unsigned short codepoint;
};

// Code points of the icon font (cog, plus, search, square-o, check-square-o, info-circle,
// pencil, play, sign-in, sign-out, files-o, window-restore, arrow-left, circle-o, check-circle,
// exclamation-triangle).
constexpr IconInfo kIcons[] = {
    {Icon::Settings, "settings", "\xEF\x80\x93", 0xf013},
    {Icon::Add, "add", "\xEF\x81\xA7", 0xf067},
    {Icon::Search, "search", "\xEF\x80\x82", 0xf002},
    {Icon::CheckBoxEmpty, "checkbox-empty", "\xEF\x82\x96", 0xf096},
    {Icon::CheckBoxTicked, "checkbox-ticked", "\xEF\x81\x86", 0xf046},
    {Icon::Information, "information", "\xEF\x81\x9A", 0xf05a},
    {Icon::Edit, "edit", "\xEF\x81\x80", 0xf040},
    {Icon::Play, "play", "\xEF\x81\x8B", 0xf04b},
    {Icon::Login, "login", "\xEF\x82\x90", 0xf090},
    {Icon::Logout, "logout", "\xEF\x82\x8B", 0xf08b},
    {Icon::Copy, "copy", "\xEF\x83\x85", 0xf0c5},
    {Icon::RestoreWindow, "restore-window", "\xEF\x8B\x92", 0xf2d2},
    {Icon::BackArrow, "back-arrow", "\xEF\x81\xA0", 0xf060},
    {Icon::StateIdle, "state-idle", "\xEF\x84\x8C", 0xf10c},
    {Icon::StateConnected, "state-connected", "\xEF\x81\x98", 0xf058},
    {Icon::StateFailed, "state-failed", "\xEF\x81\xB1", 0xf071},
};

// A linear search, so table order need not match the enum. Icon::None has no entry and yields
// null, which the callers turn into empty text.
const IconInfo* find(Icon icon) {
    for (const auto& info : kIcons) {
        if (info.icon == icon) return &info;
    }
    return nullptr;
}

}  // namespace

std::string_view IconText(Icon icon) {
    const IconInfo* info = find(icon);
    return info ? info->utf8 : "";
}

std::string_view IconName(Icon icon) {
    const IconInfo* info = find(icon);
    return info ? info->name : "";
}

namespace detail {

const unsigned short* IconGlyphRanges() {
    struct Ranges {
        unsigned short values[2 * (sizeof kIcons / sizeof kIcons[0]) + 1] = {};
        Ranges() {
            int i = 0;
            for (const auto& info : kIcons) {
                // Each icon is a range of one, with its code point as both first and last. Sixteen
                // icons fill 32 values, and the 33rd stays 0 as the terminator.
                values[i++] = info.codepoint;
                values[i++] = info.codepoint;
            }
        }
    };
    // Static because ImGui keeps the pointer and reads the ranges later, when it builds the font
    // atlas.
    static const Ranges ranges;
    return ranges.values;
}

}  // namespace detail
}  // namespace toolkit
