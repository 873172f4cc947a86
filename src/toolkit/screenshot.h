// Writing pixels read back from a window (Window::Capture) as PNG.
#pragma once

#include <string>

#include "toolkit/window.h"

namespace toolkit {

bool SavePNG(const Pixels& pixels, const std::string& path);
// The colour at (x, y) as 0xRRGGBBAA; 0 outside the picture.
uint32_t PixelAt(const Pixels& pixels, int x, int y);

}  // namespace toolkit
