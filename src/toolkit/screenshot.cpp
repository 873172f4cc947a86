/*
 * Saves captured pixels, four bytes each in rows without padding, as a PNG file, and looks up
 * single pixels.
 */
#include "toolkit/screenshot.h"

#include <stb_image_write.h>

namespace toolkit {

bool SavePNG(const Pixels& pixels, const std::string& path) {
    // The PNG writer is given no buffer length, so a buffer too short for the dimensions must be
    // refused here.
    if (pixels.Width <= 0 || pixels.Height <= 0 ||
        pixels.RGBA.size() < static_cast<size_t>(pixels.Width) * pixels.Height * 4) {
        return false;
    }
    return stbi_write_png(path.c_str(), pixels.Width, pixels.Height, 4, pixels.RGBA.data(), pixels.Width * 4) != 0;
}

uint32_t PixelAt(const Pixels& pixels, int x, int y) {
    if (x < 0 || y < 0 || x >= pixels.Width || y >= pixels.Height) return 0;
    const uint8_t* p = pixels.RGBA.data() + (static_cast<size_t>(y) * pixels.Width + x) * 4;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace toolkit
