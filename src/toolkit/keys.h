// Key codes as the windowing library numbers them (GLFW), for shortcuts, the keyboard focus and
// injected input, without its header. Letters and digits are their upper-case ASCII codes.
#pragma once

#include <algorithm>
#include <optional>

namespace toolkit::keys {

inline constexpr int Space = 32;
inline constexpr int Escape = 256;
inline constexpr int Enter = 257;
inline constexpr int Tab = 258;
inline constexpr int Backspace = 259;
inline constexpr int Insert = 260;
inline constexpr int Delete = 261;
inline constexpr int Right = 262;
inline constexpr int Left = 263;
inline constexpr int Down = 264;
inline constexpr int Up = 265;
inline constexpr int PageUp = 266;
inline constexpr int PageDown = 267;
inline constexpr int Home = 268;
inline constexpr int End = 269;
inline constexpr int F1 = 290;
inline constexpr int F6 = 295;
inline constexpr int KeypadEnter = 335;

}  // namespace toolkit::keys

namespace toolkit::detail {

// Where a navigation key moves a selection among `count` rows from `current` (-1: none yet):
// Up/Down one row (the first row when none is selected), Home/End the ends, Page Up/Down `page`
// rows; kept within the rows. Nullopt for any other key, and for no rows.
inline std::optional<int> MovedRow(int key, int current, int count, int page) {
    if (count <= 0) return std::nullopt;
    int next;
    switch (key) {
        case keys::Down:
            next = current < 0 ? 0 : current + 1;
            break;
        case keys::Up:
            next = current < 0 ? 0 : current - 1;
            break;
        case keys::Home:
            next = 0;
            break;
        case keys::End:
            next = count - 1;
            break;
        case keys::PageDown:
            next = current < 0 ? 0 : current + page;
            break;
        case keys::PageUp:
            next = current < 0 ? 0 : current - page;
            break;
        default:
            return std::nullopt;
    }
    return std::clamp(next, 0, count - 1);
}

inline bool IsRowMoveKey(int key) {
    return key == keys::Down || key == keys::Up || key == keys::Home || key == keys::End || key == keys::PageDown ||
           key == keys::PageUp;
}

}  // namespace toolkit::detail
