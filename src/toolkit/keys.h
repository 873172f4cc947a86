// Key codes as the windowing library numbers them (GLFW), for shortcuts, the keyboard focus and
// injected input, without its header. Letters and digits are their upper-case ASCII codes.
#pragma once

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
