// Small helpers shared by the widgets' Draw code. Internal to the toolkit.
#pragma once

#include <imgui.h>

#include <string>
#include <string_view>

#include "toolkit/fonts.h"
#include "toolkit/geometry.h"

namespace toolkit::detail {

inline ImVec2 ToImVec(Pos p) { return ImVec2(p.X, p.Y); }
inline ImVec2 ToImVec(Size s) { return ImVec2(s.Width, s.Height); }
inline ImVec2 MinOf(const Rect& r) { return ImVec2(r.X, r.Y); }
inline ImVec2 MaxOf(const Rect& r) { return ImVec2(r.X + r.Width, r.Y + r.Height); }

// Draws `text` with a font of `style` at `pos` (top left of the first line).
void DrawText(ImDrawList* list, Pos pos, std::string_view text, const TextStyle& style, ImU32 color);

inline constexpr const char* kEllipsis = "\u2026";

// `text` as it fits `width` in `style`: whole, or cut after a whole character and ended with
// "…". Fonts must be loaded.
std::string FitText(const std::string& text, const TextStyle& style, float width);

// An invisible, clickable item over `area`; true on the frame the click completes.
// `hovered` tells whether the mouse is over it. With `underOthers`, items submitted later
// over the same area (a row's buttons) take the mouse first.
bool ClickArea(const char* id, const Rect& area, bool* hovered = nullptr, bool underOthers = false);

}  // namespace toolkit::detail
