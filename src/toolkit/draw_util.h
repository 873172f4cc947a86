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
// and every block a triangle's edge crosses. Radii the atlas does not keep, rectangles too
// small for their corners and rectangles off the pixel grid are filled by ImGui.
void FillRoundRect(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 color, float radius);

// The window's copy of the atlas sampled texel for texel (nearest), for the frame being drawn;
// null where there is none (headless, or not made yet). Set by the window's renderer at the
// start of a frame.
void SetCrispFontTexture(ImTextureID texture);
// Whether a CrispSampling scope found no crisp copy since the last call; clears it. A window
// makes its copy only after one of its frames asked for it, so a window without rows (the
// start-up screen) never pays for it; until then its rows draw with the bilinear atlas, which
// gives them the same pixels.
bool TakeCrispWanted();

// Draws with the crisp atlas until the scope ends. For what sits on whole pixels at the atlas's
// own size (a row's glyphs, icons and fills), where nearest and bilinear sampling give the same
// pixels and llvmpipe's nearest fetch costs a fraction of the bilinear one. Nothing changes
// when `list` does not draw with the atlas, or there is no crisp copy.
class CrispSampling {
public:
    explicit CrispSampling(ImDrawList* list);
    ~CrispSampling();
    CrispSampling(const CrispSampling&) = delete;
    CrispSampling& operator=(const CrispSampling&) = delete;

private:
    ImDrawList* list_ = nullptr;  // set when it pushed a texture
};

// Back to the bilinear atlas inside a CrispSampling scope, for what is sampled between texels:
// text drawn smaller or larger than it was rasterised, and ImGui's anti-aliased lines.
class SmoothSampling {
public:
    explicit SmoothSampling(ImDrawList* list);
    ~SmoothSampling();
    SmoothSampling(const SmoothSampling&) = delete;
    SmoothSampling& operator=(const SmoothSampling&) = delete;

private:
    ImDrawList* list_ = nullptr;
};

// `text` as it fits `width` in `style`: whole, or cut after a whole character and ended with
// "…". Fonts must be loaded.
std::string FitText(const std::string& text, const TextStyle& style, float width);

// An invisible, clickable item over `area`; true on the frame the click completes.
// `hovered` tells whether the mouse is over it. With `underOthers`, items submitted later
// over the same area (a row's buttons) take the mouse first.
bool ClickArea(const char* id, const Rect& area, bool* hovered = nullptr, bool underOthers = false);

}  // namespace toolkit::detail
