#include "toolkit/draw_util.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace toolkit::detail {

namespace {
ImTextureID gCrisp = nullptr;   // user-interface thread only
ImTextureID gSmooth = nullptr;  // the atlas's own texture while a CrispSampling scope lasts
bool gCrispWanted = false;      // a scope found no crisp copy

// ImGui draws text only with the texture its atlas names: the atlas names the one in use.
void use(ImDrawList* list, ImTextureID texture) {
    ImGui::GetIO().Fonts->SetTexID(texture);
    list->PushTextureID(texture);
}
void leave(ImDrawList* list, ImTextureID previous) {
    list->PopTextureID();
    ImGui::GetIO().Fonts->SetTexID(previous);
}
}  // namespace

void SetCrispFontTexture(ImTextureID texture) { gCrisp = texture; }

bool TakeCrispWanted() { return std::exchange(gCrispWanted, false); }

CrispSampling::CrispSampling(ImDrawList* list) {
    const ImTextureID atlas = ImGui::GetIO().Fonts->TexID;
    if (gSmooth || list->_CmdHeader.TextureId != atlas) return;
    if (!gCrisp) {
        gCrispWanted = true;
        return;
    }
    gSmooth = atlas;
    use(list, gCrisp);
    list_ = list;
}

CrispSampling::~CrispSampling() {
    if (!list_) return;
    leave(list_, gSmooth);
    gSmooth = nullptr;
}

SmoothSampling::SmoothSampling(ImDrawList* list) {
    if (!gCrisp || !gSmooth || list->_CmdHeader.TextureId != gCrisp) return;
    use(list, gSmooth);
    list_ = list;
}

SmoothSampling::~SmoothSampling() {
    if (list_) leave(list_, gCrisp);
}

void DrawText(ImDrawList* list, Pos pos, std::string_view text, const TextStyle& style, ImU32 color) {
    if (text.empty()) return;
    ImFont* font = fonts::Get(style);
    const float size = fonts::PixelSize(style);
    // Glyphs drawn at another size than rasterised fall between texels.
    std::optional<SmoothSampling> smooth;
    if (std::abs(size - font->FontSize) > 0.01f) smooth.emplace(list);
    list->AddText(font, size, ImVec2(pos.X, pos.Y), color, text.data(), text.data() + text.size());
}

void FillRoundRect(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 color, float radius) {
    if ((color & IM_COL32_A_MASK) == 0) return;
    const fonts::CornerImage* corner = radius > 0 ? fonts::Corner(radius) : nullptr;
    // ImGui shrinks a radius that does not fit; the corner images hold one size each.
    const bool fits = max.x - min.x >= 2 * radius + 2 && max.y - min.y >= 2 * radius + 2;
    // Off the pixel grid ImGui's fringe blends the straight edges too, which plain quads would not.
    const auto whole = [](float v) { return std::abs(v - std::round(v)) < 0.01f; };
    const bool onGrid = whole(min.x) && whole(min.y) && whole(max.x) && whole(max.y);
    if (!corner || !fits || !onGrid || list->_CmdHeader.TextureId != ImGui::GetIO().Fonts->TexID) {
        list->AddRectFilled(min, max, color, radius);
        return;
    }
    const float r = corner->Radius;
    const fonts::RoundedSquare* square = fonts::WidgetSquare();
    if (square && std::abs(square->Radius - r) < 0.01f && std::abs(max.y - min.y - square->Side) < 0.01f) {
        // A frame of the widget height: the square whole, or its halves around a plain middle.
        if (std::abs(max.x - min.x - square->Side) < 0.01f) {
            list->PrimReserve(6, 4);
            list->PrimRectUV(min, max, ImVec2(square->U0, square->V0), ImVec2(square->U1, square->V1), color);
            return;
        }
        const float half = (square->U1 - square->U0) * r / square->Side;  // r texels across
        list->PrimReserve(3 * 6, 3 * 4);
        list->PrimRectUV(min, ImVec2(min.x + r, max.y), ImVec2(square->U0, square->V0),
                         ImVec2(square->U0 + half, square->V1), color);
        list->PrimRect(ImVec2(min.x + r, min.y), ImVec2(max.x - r, max.y), color);
        list->PrimRectUV(ImVec2(max.x - r, min.y), max, ImVec2(square->U1 - half, square->V0),
                         ImVec2(square->U1, square->V1), color);
        return;
    }
    const ImVec2 outer(corner->U0, corner->V0), centre(corner->U1, corner->V1);
    list->PrimReserve(7 * 6, 7 * 4);
    list->PrimRect(ImVec2(min.x + r, min.y), ImVec2(max.x - r, max.y), color);
    list->PrimRect(ImVec2(min.x, min.y + r), ImVec2(min.x + r, max.y - r), color);
    list->PrimRect(ImVec2(max.x - r, min.y + r), ImVec2(max.x, max.y - r), color);
    list->PrimRectUV(min, ImVec2(min.x + r, min.y + r), outer, centre, color);
    list->PrimRectUV(ImVec2(max.x - r, min.y), ImVec2(max.x, min.y + r), ImVec2(centre.x, outer.y),
                     ImVec2(outer.x, centre.y), color);
    list->PrimRectUV(ImVec2(min.x, max.y - r), ImVec2(min.x + r, max.y), ImVec2(outer.x, centre.y),
                     ImVec2(centre.x, outer.y), color);
    list->PrimRectUV(ImVec2(max.x - r, max.y - r), max, centre, outer, color);
}

std::string FitText(const std::string& text, const TextStyle& style, float width) {
    if (fonts::Measure(text, style).Width <= width) return text;
    std::string cut = text;
    while (!cut.empty() && fonts::Measure(cut + kEllipsis, style).Width > width) {
        // One character at a time, never half of a UTF-8 sequence: its continuation bytes, then
        // the byte that starts it.
        while (cut.size() > 1 && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
        cut.pop_back();
    }
    return cut + kEllipsis;
}

bool ClickArea(const char* id, const Rect& area, bool* hovered, bool underOthers) {
    ImGui::SetCursorScreenPos(MinOf(area));
    const ImGuiButtonFlags flags = underOthers ? static_cast<ImGuiButtonFlags>(ImGuiButtonFlags_AllowItemOverlap) : 0;
    bool clicked = ImGui::InvisibleButton(id, ImVec2(std::max(1.0f, area.Width), std::max(1.0f, area.Height)), flags);
    if (underOthers) ImGui::SetItemAllowOverlap();
    if (hovered) *hovered = ImGui::IsItemHovered();
    return clicked;
}

}  // namespace toolkit::detail
