// The text fonts (regular and bold, with the icon glyphs merged in), embedded in the binary
// and rasterised into one atlas that every window shares: once at start, again when the scale
// changes (never a stretched bitmap).
#pragma once

#include <cstdint>
#include <string_view>

#include "toolkit/geometry.h"

struct ImFont;
struct ImFontAtlas;

namespace toolkit {

struct TextStyle {
    bool Bold = false;
    float Size = 0;  // text size in window units; 0 means the theme's default size
};

namespace fonts {

// Starts rasterising the shared atlas on a worker thread, for the current theme scale, so that
// it overlaps the window system's start. No ImGui context may be made until SharedAtlas
// returned (ImGui's allocator counts into the current context).
void StartBuildingAtlas();
// The shared atlas, waiting for it (or building it now) on first use.
ImFontAtlas* SharedAtlas();
// Rasterises the shared atlas again at the current theme scale. User-interface thread, between
// frames: the fonts handed out before are gone; windows pick up the new ones (Generation).
void Rebuild();
// Changes with every Rebuild: a window whose texture or default font is older takes them anew.
uint64_t Generation();
// The theme scale the atlas holds its fonts at.
float AtlasScale();
// The font that draws `style` best and the pixel size to draw it at.
ImFont* Get(const TextStyle& style);
float PixelSize(const TextStyle& style);
// Size of `text` (several lines when it holds line breaks) in pixels.
Size Measure(std::string_view text, const TextStyle& style);
float LineHeight(const TextStyle& style);

// A quarter of a filled disk, anti-aliased, kept in the atlas (white, coverage in alpha) for the
// corners of rounded rectangles: a corner is then one textured quad instead of a fan with a
// fringe. (U0, V0) is the texture point of the corner's outer point, (U1, V1) that of the
// disk's centre, Radius pixels away on both axes.
struct CornerImage {
    float Radius = 0;
    float U0 = 0, V0 = 0, U1 = 0, V1 = 0;
};
// The corner of `radius` pixels in the atlas; null when that radius is not kept (the atlas
// keeps the theme's radii at the scale it was filled at).
const CornerImage* Corner(float radius);

// A whole square of the theme's widget height with the theme's corner radius, kept in the atlas
// the same way: a square button's frame is then one quad, any frame of that height three (its
// two halves with the straight middle between them). (U0, V0) and (U1, V1) are the square's
// opposite corners; null when the height is not a whole number of pixels.
struct RoundedSquare {
    float Side = 0, Radius = 0;
    float U0 = 0, V0 = 0, U1 = 0, V1 = 0;
};
const RoundedSquare* WidgetSquare();

}  // namespace fonts
}  // namespace toolkit
