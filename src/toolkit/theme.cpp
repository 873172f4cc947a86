/*
 * Holds the scale and colour variant in use and derives sizes and colours from them. The getters
 * read this state on each call, so drawing that uses them follows a change at once. ImGui's own
 * widgets read an ImGuiStyle instead, which ApplyStyle must fill again after a change.
 * StyleGeneration returns a counter that the setters raise, so that a holder of such a style can
 * tell when it is out of date.
 */
#include "toolkit/theme.h"

#include <atomic>

namespace toolkit::theme {
namespace {

std::atomic<float> gScale{1.0f};
std::atomic<Variant> gVariant{Variant::Dark};
// Raised after the new value is stored, so a reader that sees the new count also sees the new
// scale or variant. It starts at 1, so a remembered 0 differs on the first comparison.
std::atomic<uint64_t> gGeneration{1};

constexpr ImU32 rgba(int r, int g, int b, int a = 255) { return IM_COL32(r, g, b, a); }

ImVec4 vec(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }

// Designated initializers must keep the order in which Colors declares its members. Entries with
// an alpha are blended over what lies beneath: RowHover adds white at 12 of 255, about 5 percent.
constexpr Colors kDark{
    .Background = rgba(22, 24, 29),
    .Surface = rgba(33, 36, 43),
    .Input = rgba(40, 43, 52),
    .Button = rgba(48, 52, 63),
    .Hover = rgba(62, 67, 81),
    .Pressed = rgba(74, 80, 97),
    .Primary = rgba(37, 99, 196),
    .PrimaryHover = rgba(46, 112, 212),
    .OnPrimary = rgba(255, 255, 255),
    .Foreground = rgba(236, 238, 243),
    .Disabled = rgba(120, 124, 136),
    .Placeholder = rgba(156, 161, 174),
    .Separator = rgba(56, 60, 72),
    .Hyperlink = rgba(112, 172, 255),
    .Selection = rgba(46, 117, 214, 64),
    .RowHover = rgba(255, 255, 255, 12),
    .Shadow = rgba(0, 0, 0, 140),
    .Success = rgba(88, 204, 128),
    .Error = rgba(250, 124, 124),
    .ErrorSurface = rgba(92, 34, 38),
    .Busy = rgba(240, 180, 70),
    .FocusRing = rgba(255, 204, 64),
    .FrameHover = rgba(48, 52, 63),
    .FrameActive = rgba(52, 57, 69),
    .ScrollbarGrab = rgba(70, 75, 90),
    .ScrollbarGrabHover = rgba(88, 94, 112),
    .ScrollbarGrabActive = rgba(104, 111, 130),
    .HeaderHover = rgba(62, 67, 81, 200),
    .HeaderActive = rgba(46, 117, 214, 160),
    .TextSelection = rgba(46, 117, 214, 120),
};

// Each entry is the counterpart of the same name in kDark, which Follow relies on. RowHover uses
// black here, since a light surface has to darken to show the pointer.
constexpr Colors kLight{
    .Background = rgba(243, 244, 247),
    .Surface = rgba(255, 255, 255),
    .Input = rgba(231, 234, 239),
    .Button = rgba(222, 226, 233),
    .Hover = rgba(208, 213, 222),
    .Pressed = rgba(194, 200, 211),
    .Primary = rgba(29, 92, 184),
    .PrimaryHover = rgba(22, 78, 160),
    .OnPrimary = rgba(255, 255, 255),
    .Foreground = rgba(26, 28, 34),
    .Disabled = rgba(150, 154, 164),
    .Placeholder = rgba(84, 90, 102),
    .Separator = rgba(204, 208, 216),
    .Hyperlink = rgba(18, 80, 178),
    .Selection = rgba(46, 117, 214, 40),
    .RowHover = rgba(0, 0, 0, 10),
    .Shadow = rgba(0, 0, 0, 90),
    .Success = rgba(14, 104, 48),
    .Error = rgba(176, 28, 36),
    .ErrorSurface = rgba(253, 226, 226),
    .Busy = rgba(130, 76, 0),
    .FocusRing = rgba(170, 96, 0),
    .FrameHover = rgba(222, 226, 233),
    .FrameActive = rgba(214, 219, 227),
    .ScrollbarGrab = rgba(190, 196, 207),
    .ScrollbarGrabHover = rgba(170, 177, 190),
    .ScrollbarGrabActive = rgba(150, 158, 172),
    .HeaderHover = rgba(208, 213, 222, 200),
    .HeaderActive = rgba(46, 117, 214, 90),
    .TextSelection = rgba(46, 117, 214, 80),
};

const Colors& current() { return ColorsOf(gVariant.load()); }

// The colours Follow can translate, as member pointers so that one entry reads the same name from
// either palette. Order matters: where two names share a value in a palette, the earlier one is
// taken. The frame, scroll bar, header and text selection colours are not listed, so Follow does
// not look for them by name.
constexpr ImU32 Colors::*kNamed[] = {
    &Colors::Background, &Colors::Surface,     &Colors::Input,        &Colors::Button,    &Colors::Hover,
    &Colors::Pressed,    &Colors::Primary,     &Colors::PrimaryHover, &Colors::OnPrimary, &Colors::Foreground,
    &Colors::Disabled,   &Colors::Placeholder, &Colors::Separator,    &Colors::Hyperlink, &Colors::Selection,
    &Colors::RowHover,   &Colors::Shadow,      &Colors::Success,      &Colors::Error,     &Colors::ErrorSurface,
    &Colors::Busy,       &Colors::FocusRing,
};

}  // namespace

float Scale() { return gScale.load(); }
void SetScale(float scale) {
    // Anything not above 0.25, including zero, negative numbers and NaN, falls back to 1: 0.25
    // gives 1, 0.3 stays. The counter rises even when the scale is unchanged.
    gScale = scale > 0.25f ? scale : 1.0f;
    ++gGeneration;
}

// The references point to constants and stay valid after the variant changes, but they keep
// showing the palette they were taken from.
const Colors& ColorsOf(Variant variant) { return variant == Variant::Light ? kLight : kDark; }
// Translates a colour picked under the other variant into its namesake of the current one. With
// Dark in use, the light Primary (29, 92, 184) becomes (37, 99, 196). The comparison includes
// alpha, and a colour that matches no listed name comes back unchanged, so custom colours are
// kept.
ImU32 Follow(ImU32 color) {
    const Colors& now = current();
    const Colors& other = ColorsOf(CurrentVariant() == Variant::Dark ? Variant::Light : Variant::Dark);
    for (auto named : kNamed) {
        if (other.*named == color) return now.*named;
    }
    return color;
}

Variant CurrentVariant() { return gVariant.load(); }
void SetVariant(Variant variant) {
    // The exchange stores the new variant and yields the old one in a single step, so setting the
    // same variant again does not raise the counter.
    if (gVariant.exchange(variant) != variant) ++gGeneration;
}
uint64_t StyleGeneration() { return gGeneration.load(); }

// The factors are sizes at scale 1: at 1.5 the text size is 21 and the widget height 51. A stored
// result goes stale when the scale changes.
float Padding() { return 6 * Scale(); }
float InnerPadding() { return 8 * Scale(); }
float TextSize() { return 14 * Scale(); }
float IconSize() { return 16 * Scale(); }
float WidgetHeight() { return 34 * Scale(); }
float ScrollbarSize() { return 10 * Scale(); }
float CornerRadius() { return 5 * Scale(); }

ImU32 Background() { return current().Background; }
ImU32 Surface() { return current().Surface; }
ImU32 InputBackground() { return current().Input; }
ImU32 ButtonColor() { return current().Button; }
ImU32 HoverColor() { return current().Hover; }
ImU32 PressedColor() { return current().Pressed; }
ImU32 Primary() { return current().Primary; }
ImU32 PrimaryHover() { return current().PrimaryHover; }
ImU32 OnPrimary() { return current().OnPrimary; }
ImU32 Foreground() { return current().Foreground; }
ImU32 DisabledForeground() { return current().Disabled; }
ImU32 PlaceholderColor() { return current().Placeholder; }
ImU32 SeparatorColor() { return current().Separator; }
ImU32 HyperlinkColor() { return current().Hyperlink; }
ImU32 SelectionColor() { return current().Selection; }
ImU32 RowHoverColor() { return current().RowHover; }
ImU32 ShadowColor() { return current().Shadow; }
ImU32 SuccessColor() { return current().Success; }
ImU32 ErrorColor() { return current().Error; }
ImU32 ErrorSurface() { return current().ErrorSurface; }
ImU32 BusyColor() { return current().Busy; }
ImU32 FocusRingColor() { return current().FocusRing; }

void ApplyStyle(ImGuiStyle& style) {
    // Starts from ImGui's defaults, so repeated calls do not build on each other and fields not
    // set below carry nothing over from an earlier scale.
    style = ImGuiStyle();
    const Colors& t = current();
    // Fills the whole colour table, so it must run before the entries below are replaced; the ones
    // not named there keep ImGui's light or dark value.
    if (CurrentVariant() == Variant::Light) ImGui::StyleColorsLight(&style);
    else ImGui::StyleColorsDark(&style);
    const float s = Scale();
    style.WindowPadding = ImVec2(0, 0);
    style.WindowRounding = 0;
    style.WindowBorderSize = 0;
    style.ChildRounding = 0;
    style.ChildBorderSize = 0;
    style.PopupRounding = 4 * s;
    // Unlike the sizes around it this does not scale, so the popup border stays one pixel wide.
    style.PopupBorderSize = 1;
    style.FrameRounding = CornerRadius();
    style.FrameBorderSize = 0;
    style.FramePadding = ImVec2(10 * s, 9 * s);
    style.ItemSpacing = ImVec2(6 * s, 0);
    style.ItemInnerSpacing = ImVec2(8 * s, 6 * s);
    style.ScrollbarSize = ScrollbarSize();
    style.ScrollbarRounding = 5 * s;
    style.GrabMinSize = 20 * s;
    style.GrabRounding = 4 * s;
    // ImGui multiplies the opacity of what is drawn between BeginDisabled and EndDisabled by this.
    style.DisabledAlpha = 0.45f;
    style.TouchExtraPadding = ImVec2(0, 0);
    style.AntiAliasedLines = true;
    style.AntiAliasedFill = true;

    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = vec(t.Foreground);
    c[ImGuiCol_TextDisabled] = vec(t.Disabled);
    c[ImGuiCol_WindowBg] = vec(t.Background);
    // Fully transparent, so that a child region shows what was painted beneath it.
    c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_PopupBg] = vec(t.Surface);
    c[ImGuiCol_Border] = vec(t.Separator);
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_FrameBg] = vec(t.Input);
    c[ImGuiCol_FrameBgHovered] = vec(t.FrameHover);
    c[ImGuiCol_FrameBgActive] = vec(t.FrameActive);
    c[ImGuiCol_TitleBg] = vec(t.Surface);
    c[ImGuiCol_TitleBgActive] = vec(t.Surface);
    c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_ScrollbarGrab] = vec(t.ScrollbarGrab);
    c[ImGuiCol_ScrollbarGrabHovered] = vec(t.ScrollbarGrabHover);
    c[ImGuiCol_ScrollbarGrabActive] = vec(t.ScrollbarGrabActive);
    c[ImGuiCol_CheckMark] = vec(t.Foreground);
    c[ImGuiCol_Button] = vec(t.Button);
    c[ImGuiCol_ButtonHovered] = vec(t.Hover);
    c[ImGuiCol_ButtonActive] = vec(t.Pressed);
    c[ImGuiCol_Header] = vec(t.Selection);
    c[ImGuiCol_HeaderHovered] = vec(t.HeaderHover);
    c[ImGuiCol_HeaderActive] = vec(t.HeaderActive);
    c[ImGuiCol_Separator] = vec(t.Separator);
    c[ImGuiCol_TextSelectedBg] = vec(t.TextSelection);
    // The shadow's alpha sets how far a modal dims the rest: 140 of 255, about 55 percent, in dark
    // and 90, about 35 percent, in light.
    c[ImGuiCol_ModalWindowDimBg] = vec(t.Shadow);
    c[ImGuiCol_NavHighlight] = vec(t.Primary);
}

}  // namespace toolkit::theme
