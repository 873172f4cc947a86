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

// Fills `min`..`max` with corners of `radius` as ImGui's anti-aliased fill would, in 7 quads:
// the straight parts plain, the corners from the atlas's quarter disks. ImGui's fill is a fan
// with a fringe all round (~46 triangles for a button), and llvmpipe pays for every triangle
// and every block a triangle's edge crosses. Radii the atlas does not keep, and rectangles too
// small for their corners, are filled by ImGui.
void FillRoundRect(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 color, float radius);

// `text` as it fits `width` in `style`: whole, or cut after a whole character and ended with
// "…". Fonts must be loaded.
std::string FitText(const std::string& text, const TextStyle& style, float width);

// An invisible, clickable item over `area`; true on the frame the click completes.
// `hovered` tells whether the mouse is over it. With `underOthers`, items submitted later
// over the same area (a row's buttons) take the mouse first.
bool ClickArea(const char* id, const Rect& area, bool* hovered = nullptr, bool underOthers = false);

}  // namespace toolkit::detail
