#include "toolkit/fonts.h"

#include <imgui.h>
#include <imgui_freetype.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <future>
#include <mutex>
#include <vector>

#include "toolkit/icons.h"
#include "toolkit/theme.h"

namespace toolkit::embedded {
extern const unsigned char DejaVuSans[];
extern const std::size_t DejaVuSans_size;
extern const unsigned char DejaVuSansBold[];
extern const std::size_t DejaVuSansBold_size;
extern const unsigned char ForkAwesome[];
extern const std::size_t ForkAwesome_size;
}  // namespace toolkit::embedded

namespace toolkit::fonts {
namespace {

// Sizes (window units) rasterised into the atlas; other sizes draw with the nearest one.
constexpr float kRegularSizes[] = {14};
constexpr float kBoldSizes[] = {14, 16, 20, 24};
// Corner radii (window units) of the rounded fills: check boxes, tree rows, buttons and entries.
constexpr float kCornerRadii[] = {3, 4, 5};

struct LoadedFont {
    float size;  // window units
    ImFont* font;
};

struct Atlas {
    ImFontAtlas atlas;
    std::vector<LoadedFont> regular;
    std::vector<LoadedFont> bold;
    std::vector<CornerImage> corners;
    RoundedSquare square;  // Side 0: none kept
};

// Latin with its supplement, general punctuation (dashes, quotes, bullet), arrows.
// U+FFFD is what the decoder draws for bytes that are not UTF-8 (a tunnel's raw output).
const ImWchar kTextRanges[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0x2190, 0x21FF, 0x25A0, 0x25FF, 0xFFFD, 0xFFFD, 0};

ImFont* addFont(ImFontAtlas& atlas, const unsigned char* data, std::size_t size, float pixels) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // the bytes are static
    config.OversampleH = 1;
    config.OversampleV = 1;
    config.PixelSnapH = true;
    ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data), static_cast<int>(size), pixels, &config,
                                              kTextRanges);
    ImFontConfig icons;
    icons.FontDataOwnedByAtlas = false;
    icons.MergeMode = true;
    icons.PixelSnapH = true;
    icons.OversampleH = 1;
    icons.OversampleV = 1;
    icons.GlyphMinAdvanceX = pixels;  // icons of one width, so rows of icon buttons line up
    icons.GlyphOffset = ImVec2(0, std::round(pixels * 0.04f));
    atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(embedded::ForkAwesome),
                               static_cast<int>(embedded::ForkAwesome_size), pixels * 0.95f, &icons,
                               detail::IconGlyphRanges());
    return font;
}

// Draws a rounded square of `side` pixels with corners of `radius` into the atlas's rectangle
// `index`, from its top left: each texel's coverage from its centre's distance to the nearest
// corner's circle, ramped over one pixel as ImGui's anti-aliased fringe is. A quarter disk is the
// square of twice the radius, cut to the rectangle.
void drawRounded(ImFontAtlas& atlas, int index, float side, float radius) {
    const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(index);
    for (int j = 0; j < rect->Height; ++j) {
        for (int i = 0; i < rect->Width; ++i) {
            const float x = static_cast<float>(i) + 0.5f, y = static_cast<float>(j) + 0.5f;
            const float dx = x - std::clamp(x, radius, side - radius), dy = y - std::clamp(y, radius, side - radius);
            const float coverage = std::clamp(radius - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f);
            const auto alpha = static_cast<unsigned char>(std::lround(coverage * 255));
            const size_t at = static_cast<size_t>(rect->Y + j) * static_cast<size_t>(atlas.TexWidth) +
                              static_cast<size_t>(rect->X + i);
            if (atlas.TexPixelsAlpha8) atlas.TexPixelsAlpha8[at] = alpha;
            if (atlas.TexPixelsRGBA32) atlas.TexPixelsRGBA32[at] = IM_COL32(255, 255, 255, alpha);
        }
    }
}

std::atomic<uint64_t> gGeneration{1};
std::atomic<float> gAtlasScale{0};  // the scale the atlas was last filled at

// Rasterises every font at the current scale into `a` (emptied first).
void fill(Atlas* a) {
    a->atlas.Clear();
    a->regular.clear();
    a->bold.clear();
    const float scale = theme::Scale();
    gAtlasScale = scale;
    a->atlas.Flags |= ImFontAtlasFlags_NoMouseCursors | ImFontAtlasFlags_NoPowerOfTwoHeight;
    for (float size : kRegularSizes) {
        a->regular.push_back({size, addFont(a->atlas, embedded::DejaVuSans, embedded::DejaVuSans_size, size * scale)});
    }
    for (float size : kBoldSizes) {
        a->bold.push_back(
            {size, addFont(a->atlas, embedded::DejaVuSansBold, embedded::DejaVuSansBold_size, size * scale)});
    }
    a->corners.clear();
    std::vector<int> cornerRects;
    for (float units : kCornerRadii) {
        const float radius = units * scale;
        const int texels = static_cast<int>(std::ceil(radius));
        a->corners.push_back({radius});
        cornerRects.push_back(a->atlas.AddCustomRectRegular(texels, texels));
    }
    a->square = {};
    const float side = theme::WidgetHeight();
    const int squareTexels = static_cast<int>(std::round(side));
    const int squareRect = std::abs(side - static_cast<float>(squareTexels)) < 0.01f
                               ? a->atlas.AddCustomRectRegular(squareTexels, squareTexels)
                               : -1;
    ImGuiFreeType::BuildFontAtlas(&a->atlas, ImGuiFreeTypeBuilderFlags_LightHinting);
    const float du = 1.0f / static_cast<float>(a->atlas.TexWidth), dv = 1.0f / static_cast<float>(a->atlas.TexHeight);
    if (squareRect >= 0) {
        const float radius = theme::CornerRadius();
        drawRounded(a->atlas, squareRect, static_cast<float>(squareTexels), radius);
        const ImFontAtlasCustomRect* rect = a->atlas.GetCustomRectByIndex(squareRect);
        a->square.Side = static_cast<float>(squareTexels);
        a->square.Radius = radius;
        a->square.U0 = static_cast<float>(rect->X) * du;
        a->square.V0 = static_cast<float>(rect->Y) * dv;
        a->square.U1 = static_cast<float>(rect->X + rect->Width) * du;
        a->square.V1 = static_cast<float>(rect->Y + rect->Height) * dv;
    }
    for (size_t i = 0; i < cornerRects.size(); ++i) {
        CornerImage& corner = a->corners[i];
        drawRounded(a->atlas, cornerRects[i], 2 * corner.Radius, corner.Radius);
        const ImFontAtlasCustomRect* rect = a->atlas.GetCustomRectByIndex(cornerRects[i]);
        corner.U0 = static_cast<float>(rect->X) * du;
        corner.V0 = static_cast<float>(rect->Y) * dv;
        corner.U1 = corner.U0 + corner.Radius * du;
        corner.V1 = corner.V0 + corner.Radius * dv;
    }
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    a->atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
}

Atlas* build() {
    auto* a = new Atlas();
    fill(a);
    return a;
}

std::once_flag gStarted;
std::shared_future<Atlas*> gBuilt;

Atlas& atlas() {
    // Built once, kept for the process: every window's context shares it.
    StartBuildingAtlas();
    static Atlas* value = gBuilt.get();
    return *value;
}

float unitsOf(const TextStyle& style) { return style.Size > 0 ? style.Size : 14.0f; }

}  // namespace

void StartBuildingAtlas() {
    // The future owns the worker thread: get() waits for it, and the last copy of an async
    // future joins it (gBuilt, at the latest at exit; the build is short and never blocks).
    std::call_once(gStarted, [] { gBuilt = std::async(std::launch::async, build).share(); });
}

ImFontAtlas* SharedAtlas() { return &atlas().atlas; }

void Rebuild() {
    fill(&atlas());
    ++gGeneration;
}

uint64_t Generation() { return gGeneration.load(); }

float AtlasScale() { return gAtlasScale.load(); }

ImFont* Get(const TextStyle& style) {
    const auto& list = style.Bold ? atlas().bold : atlas().regular;
    const float want = unitsOf(style);
    // The smallest rasterised size at least as big as wanted (shrinking stays crisp),
    // else the biggest.
    const LoadedFont* best = &list.back();
    for (const auto& f : list) {
        if (f.size >= want - 0.01f) {
            best = &f;
            break;
        }
    }
    return best->font;
}

float PixelSize(const TextStyle& style) { return unitsOf(style) * theme::Scale(); }

Size Measure(std::string_view text, const TextStyle& style) {
    ImFont* font = Get(style);
    const float px = PixelSize(style);
    ImVec2 size = font->CalcTextSizeA(px, 1e30f, 0.0f, text.data(), text.data() + text.size());
    return {std::ceil(size.x), std::ceil(size.y)};
}

float LineHeight(const TextStyle& style) { return PixelSize(style); }

const RoundedSquare* WidgetSquare() {
    const RoundedSquare& square = atlas().square;
    return square.Side > 0 ? &square : nullptr;
}

const CornerImage* Corner(float radius) {
    for (const auto& corner : atlas().corners) {
        if (std::abs(corner.Radius - radius) < 0.01f) return &corner;
    }
    return nullptr;
}

}  // namespace toolkit::fonts
