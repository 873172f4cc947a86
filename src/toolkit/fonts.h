// The text fonts (regular and bold, with the icon glyphs merged in), embedded in the binary
// and rasterised once into one atlas that every window shares.
#pragma once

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
// The font that draws `style` best and the pixel size to draw it at.
ImFont* Get(const TextStyle& style);
float PixelSize(const TextStyle& style);
// Size of `text` (several lines when it holds line breaks) in pixels.
Size Measure(std::string_view text, const TextStyle& style);
float LineHeight(const TextStyle& style);

}  // namespace fonts
}  // namespace toolkit
