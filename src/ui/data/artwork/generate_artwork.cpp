// Draws the client's artwork at build time and writes it as PNG:
//   orvane-icon.png      254 x 221  the product icon: a rounded hexagon with a ring and keyhole
//   cloudflare-icon.png  630 x 285  the partner mark shown in the credit row: a plain cloud
//   panel-<state>-<n>.png  n x n  the panel icon in each tunnel state, n = 22, 32, 48
// or, with --hicolor, the product icon centred on square canvases for the desktop's icon theme:
//   <n>x<n>/apps/com.orvane.ztna.png for n = 16, 24, 32, 48, 64, 128, 256, 512
//   <n>x<n>/status/com.orvane.ztna-<state>.png for n = 16, 22, 24, 32, 48, 64
// The panel states: idle (no tunnel running: the icon in grey), connected (a green tick), busy
// (a tunnel starting or reconnecting: an amber ellipsis), failed (a red exclamation mark).
// Shapes are signed distance fields, so edges come out anti-aliased without supersampling, and
// any scale is drawn from the same shapes.
//
// Usage: generate_artwork <output directory> | generate_artwork --hicolor <output directory>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Color {
    float r, g, b, a;
};

Color mix(Color x, Color y, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}

Color hex(uint32_t rgb, float alpha = 1) {
    return {static_cast<float>((rgb >> 16) & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
            static_cast<float>(rgb & 0xFF) / 255.0f, alpha};
}

struct Canvas {
    int width, height;
    std::vector<Color> pixels;

    Canvas(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, Color{0, 0, 0, 0}) {}

    // Paints `color` over pixel (x, y) with coverage `cover` (straight alpha "over").
    void blend(int x, int y, Color color, float cover) {
        const float a = std::clamp(color.a * cover, 0.0f, 1.0f);
        if (a <= 0) return;
        Color& d = pixels[static_cast<size_t>(y) * width + x];
        const float out = a + d.a * (1 - a);
        if (out <= 0) return;
        d.r = (color.r * a + d.r * d.a * (1 - a)) / out;
        d.g = (color.g * a + d.g * d.a * (1 - a)) / out;
        d.b = (color.b * a + d.b * d.a * (1 - a)) / out;
        d.a = out;
    }

    // Fills the shape whose signed distance (pixels, negative inside) is `sdf`, coloured by
    // `paint` at each pixel centre.
    template <class Sdf, class Paint>
    void fill(Sdf sdf, Paint paint) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
                const float cover = std::clamp(0.5f - sdf(px, py), 0.0f, 1.0f);
                if (cover > 0) blend(x, y, paint(px, py), cover);
            }
        }
    }

    bool write(const std::string& path) const {
        std::vector<uint8_t> bytes(pixels.size() * 4);
        for (size_t i = 0; i < pixels.size(); ++i) {
            const Color& c = pixels[i];
            bytes[i * 4 + 0] = static_cast<uint8_t>(std::lround(std::clamp(c.r, 0.0f, 1.0f) * 255));
            bytes[i * 4 + 1] = static_cast<uint8_t>(std::lround(std::clamp(c.g, 0.0f, 1.0f) * 255));
            bytes[i * 4 + 2] = static_cast<uint8_t>(std::lround(std::clamp(c.b, 0.0f, 1.0f) * 255));
            bytes[i * 4 + 3] = static_cast<uint8_t>(std::lround(std::clamp(c.a, 0.0f, 1.0f) * 255));
        }
        return stbi_write_png(path.c_str(), width, height, 4, bytes.data(), width * 4) != 0;
    }
};

float length(float x, float y) { return std::sqrt(x * x + y * y); }

// Flat-topped regular hexagon centred at the origin with apothem `a`.
float hexagon(float x, float y, float a) {
    const float kx = -0.866025404f, ky = 0.5f, kz = 0.577350269f;
    // Rotate so that the flat sides face up and down.
    float px = std::fabs(y), py = std::fabs(x);
    const float d = 2.0f * std::min(kx * px + ky * py, 0.0f);
    px -= d * kx;
    py -= d * ky;
    px -= std::clamp(px, -kz * a, kz * a);
    py -= a;
    return length(px, py) * (py < 0 ? -1.0f : 1.0f);
}

float circle(float x, float y, float cx, float cy, float r) { return length(x - cx, y - cy) - r; }

float box(float x, float y, float cx, float cy, float hw, float hh, float radius) {
    const float qx = std::fabs(x - cx) - hw + radius, qy = std::fabs(y - cy) - hh + radius;
    return length(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - radius;
}

// Smooth union: shapes melt into each other over `k` pixels.
float smoothUnion(float a, float b, float k) {
    const float h = std::clamp(0.5f + 0.5f * (b - a) / k, 0.0f, 1.0f);
    return b + (a - b) * h - k * h * (1 - h);
}

// The icon is designed on a 254 x 221 grid; `canvas` shows it scaled by `scale` with the grid's
// origin at (left, top).
// `colour` 0 draws the body in greys, 1 in the product's colours.
void paintIcon(Canvas& canvas, float scale, float left, float top, float colour = 1.0f) {
    const float cx = left + 127.0f * scale, cy = top + 110.5f * scale;
    const float w = 254.0f * scale, h = 221.0f * scale;
    const float rounding = 22.0f * scale;
    const float apothem = 109.5f * scale - rounding;
    auto shape = [&](float x, float y) { return hexagon(x - cx, y - cy, apothem) - rounding; };
    // Body: deep blue into teal across the diagonal, a little lighter towards the top.
    canvas.fill(shape, [&](float x, float y) {
        const float t = ((x - left) / w * 0.55f + (y - top) / h * 0.45f);
        Color c = mix(hex(0x2347C9), hex(0x12A89A), t);
        c = mix(c, hex(0xFFFFFF), 0.10f * (1 - (y - top) / h));
        const float grey = 0.30f * c.r + 0.59f * c.g + 0.11f * c.b;
        return mix(Color{grey, grey, grey, c.a}, c, colour);
    });
    // A fine inner edge.
    canvas.fill([&](float x, float y) { return std::fabs(shape(x, y) + 9.0f * scale) - 1.2f * scale; },
                [](float, float) { return hex(0xFFFFFF, 0.22f); });
    // Ring and keyhole.
    const float ringR = 60.0f * scale, ringW = 15.0f * scale;
    canvas.fill([&](float x, float y) { return std::fabs(circle(x, y, cx, cy, ringR)) - ringW / 2; },
                [](float, float) { return hex(0xFFFFFF); });
    canvas.fill(
        [&](float x, float y) {
            const float head = circle(x, y, cx, cy - 12.0f * scale, 15.0f * scale);
            // The stem widens downwards.
            const float t = std::clamp((y - (cy - 8.0f * scale)) / (38.0f * scale), 0.0f, 1.0f);
            const float stem =
                box(x, y, cx, cy + 12.0f * scale, (6.5f + 4.5f * t) * scale, 20.0f * scale, 3.0f * scale);
            return smoothUnion(head, stem, 4.0f * scale);
        },
        [](float, float) { return hex(0xFFFFFF); });
}

bool drawIcon(const std::string& path) {
    Canvas canvas(254, 221);
    paintIcon(canvas, 1.0f, 0.0f, 0.0f);
    return canvas.write(path);
}

// The icon at n x n: its wider side fills the canvas, centred the other way.
bool drawSquareIcon(const std::string& path, int n) {
    Canvas canvas(n, n);
    const float scale = static_cast<float>(n) / 254.0f;
    paintIcon(canvas, scale, 0.0f, (static_cast<float>(n) - 221.0f * scale) / 2);
    return canvas.write(path);
}

enum class PanelState { Idle, Connected, Busy, Failed };
constexpr PanelState kPanelStates[] = {PanelState::Idle, PanelState::Connected, PanelState::Busy, PanelState::Failed};

const char* stateName(PanelState state) {
    switch (state) {
        case PanelState::Idle:
            return "idle";
        case PanelState::Connected:
            return "connected";
        case PanelState::Busy:
            return "busy";
        case PanelState::Failed:
            return "failed";
    }
    return "";
}

// The panel icon at n x n: the product icon filling the canvas, and for the active states a
// badge in the lower right corner with a dark rim, so that it reads on light and dark panels.
bool drawPanelIcon(const std::string& path, int n, PanelState state) {
    Canvas canvas(n, n);
    const float size = static_cast<float>(n);
    const float scale = size / 254.0f;
    paintIcon(canvas, scale, 0.0f, (size - 221.0f * scale) / 2, state == PanelState::Idle ? 0.0f : 1.0f);
    if (state == PanelState::Idle) return canvas.write(path);

    const float r = size * 0.25f, cx = size - r - size * 0.01f, cy = size - r - size * 0.01f;
    const float rim = std::max(1.0f, size / 24.0f);
    const Color fill = state == PanelState::Connected ? hex(0x1E9E4A)
                       : state == PanelState::Busy    ? hex(0xE09A00)
                                                      : hex(0xD32F2F);
    canvas.fill([&](float x, float y) { return circle(x, y, cx, cy, r); }, [](float, float) { return hex(0x10141C); });
    canvas.fill([&](float x, float y) { return circle(x, y, cx, cy, r - rim); }, [&](float, float) { return fill; });
    const float stroke = std::max(1.2f, r * 0.22f);
    auto white = [](float, float) { return hex(0xFFFFFF); };
    if (state == PanelState::Connected) {
        // A tick: two strokes meeting low on the left.
        auto segment = [](float x, float y, float ax, float ay, float bx, float by) {
            const float px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
            const float t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
            return length(px - dx * t, py - dy * t);
        };
        canvas.fill(
            [&](float x, float y) {
                const float a = segment(x, y, cx - r * 0.42f, cy + r * 0.02f, cx - r * 0.12f, cy + r * 0.34f);
                const float b = segment(x, y, cx - r * 0.12f, cy + r * 0.34f, cx + r * 0.44f, cy - r * 0.32f);
                return std::min(a, b) - stroke / 2;
            },
            white);
    } else if (state == PanelState::Busy) {
        for (float dx : {-0.45f, 0.0f, 0.45f}) {
            canvas.fill([&](float x, float y) { return circle(x, y, cx + dx * r, cy, stroke * 0.62f); }, white);
        }
    } else {
        canvas.fill([&](float x, float y) { return box(x, y, cx, cy - r * 0.14f, stroke / 2, r * 0.36f, stroke / 2); },
                    white);
        canvas.fill([&](float x, float y) { return circle(x, y, cx, cy + r * 0.45f, stroke * 0.6f); }, white);
    }
    return canvas.write(path);
}

bool drawPanelIcons(const std::string& dir) {
    for (PanelState state : kPanelStates) {
        for (int n : {22, 32, 48}) {
            const std::string name = std::string("panel-") + stateName(state) + "-" + std::to_string(n) + ".png";
            if (!drawPanelIcon(dir + "/" + name, n, state)) return false;
        }
    }
    return true;
}

bool drawHicolor(const std::string& dir) {
    std::error_code ignored;
    for (int n : {16, 24, 32, 48, 64, 128, 256, 512}) {
        const std::string size = std::to_string(n) + "x" + std::to_string(n);
        std::filesystem::create_directories(dir + "/" + size + "/apps", ignored);
        if (!drawSquareIcon(dir + "/" + size + "/apps/com.orvane.ztna.png", n)) return false;
    }
    for (int n : {16, 22, 24, 32, 48, 64}) {
        const std::string folder = dir + "/" + std::to_string(n) + "x" + std::to_string(n) + "/status";
        std::filesystem::create_directories(folder, ignored);
        for (PanelState state : kPanelStates) {
            if (!drawPanelIcon(folder + "/com.orvane.ztna-" + stateName(state) + ".png", n, state)) return false;
        }
    }
    return true;
}

bool drawCloud(const std::string& path) {
    Canvas canvas(630, 285);
    auto cloud = [](float x, float y) {
        float d = box(x, y, 322.0f, 214.0f, 228.0f, 50.0f, 50.0f);
        d = smoothUnion(d, circle(x, y, 205.0f, 168.0f, 78.0f), 18.0f);
        d = smoothUnion(d, circle(x, y, 318.0f, 128.0f, 104.0f), 18.0f);
        d = smoothUnion(d, circle(x, y, 445.0f, 160.0f, 84.0f), 18.0f);
        return d;
    };
    // A soft shadow under the cloud, then the cloud: white at the top into a pale sky blue.
    canvas.fill([&](float x, float y) { return (cloud(x, y - 8.0f) - 2.0f) / 6.0f; },
                [](float, float) { return hex(0x0B1A33, 0.35f); });
    canvas.fill(cloud, [](float, float y) {
        const float t = std::clamp((y - 24.0f) / 240.0f, 0.0f, 1.0f);
        return mix(hex(0xFFFFFF), hex(0xBFD3F0), t);
    });
    // A brighter rim along the top edge.
    canvas.fill([&](float x, float y) { return std::fabs(cloud(x, y) + 5.0f) - 1.5f; },
                [](float, float y) { return hex(0xFFFFFF, std::clamp(1.0f - y / 200.0f, 0.0f, 1.0f) * 0.8f); });
    return canvas.write(path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--hicolor") {
        if (drawHicolor(argv[2])) return 0;
        std::fprintf(stderr, "cannot write the icons into %s\n", argv[2]);
        return 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    if (!drawIcon(dir + "/orvane-icon.png") || !drawCloud(dir + "/cloudflare-icon.png") || !drawPanelIcons(dir)) {
        std::fprintf(stderr, "cannot write the artwork into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
