#include "toolkit/theme.h"

#include <atomic>

namespace toolkit::theme {
namespace {

std::atomic<float> gScale{1.0f};

constexpr ImU32 rgba(int r, int g, int b, int a = 255) { return IM_COL32(r, g, b, a); }

ImVec4 vec(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }

}  // namespace

float Scale() { return gScale.load(); }
void SetScale(float scale) { gScale = scale > 0.25f ? scale : 1.0f; }

float Padding() { return 6 * Scale(); }
float InnerPadding() { return 8 * Scale(); }
float TextSize() { return 14 * Scale(); }
float IconSize() { return 16 * Scale(); }
float WidgetHeight() { return 34 * Scale(); }
float ScrollbarSize() { return 10 * Scale(); }
float CornerRadius() { return 5 * Scale(); }

ImU32 Background() { return rgba(22, 24, 29); }
ImU32 Surface() { return rgba(33, 36, 43); }
ImU32 InputBackground() { return rgba(40, 43, 52); }
ImU32 ButtonColor() { return rgba(48, 52, 63); }
ImU32 HoverColor() { return rgba(62, 67, 81); }
ImU32 PressedColor() { return rgba(74, 80, 97); }
ImU32 Primary() { return rgba(46, 117, 214); }
ImU32 PrimaryHover() { return rgba(66, 137, 234); }
ImU32 Foreground() { return rgba(236, 238, 243); }
ImU32 DisabledForeground() { return rgba(120, 124, 136); }
ImU32 PlaceholderColor() { return rgba(138, 143, 156); }
ImU32 SeparatorColor() { return rgba(56, 60, 72); }
ImU32 HyperlinkColor() { return rgba(104, 166, 255); }
ImU32 SelectionColor() { return rgba(46, 117, 214, 110); }
ImU32 RowHoverColor() { return rgba(255, 255, 255, 12); }
ImU32 ShadowColor() { return rgba(0, 0, 0, 140); }
ImU32 SuccessColor() { return rgba(80, 200, 120); }
ImU32 ErrorColor() { return rgba(240, 98, 98); }
ImU32 ErrorSurface() { return rgba(92, 34, 38); }
ImU32 BusyColor() { return rgba(240, 180, 70); }
ImU32 FocusRingColor() { return rgba(255, 204, 64); }

void ApplyStyle(ImGuiStyle& style) {
    style = ImGuiStyle();
    ImGui::StyleColorsDark(&style);
    const float s = Scale();
    style.WindowPadding = ImVec2(0, 0);
    style.WindowRounding = 0;
    style.WindowBorderSize = 0;
    style.ChildRounding = 0;
    style.ChildBorderSize = 0;
    style.PopupRounding = 4 * s;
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
    style.DisabledAlpha = 0.45f;
    style.TouchExtraPadding = ImVec2(0, 0);
    style.AntiAliasedLines = true;
    style.AntiAliasedFill = true;

    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = vec(Foreground());
    c[ImGuiCol_TextDisabled] = vec(DisabledForeground());
    c[ImGuiCol_WindowBg] = vec(Background());
    c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_PopupBg] = vec(Surface());
    c[ImGuiCol_Border] = vec(SeparatorColor());
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_FrameBg] = vec(InputBackground());
    c[ImGuiCol_FrameBgHovered] = vec(rgba(48, 52, 63));
    c[ImGuiCol_FrameBgActive] = vec(rgba(52, 57, 69));
    c[ImGuiCol_TitleBg] = vec(Surface());
    c[ImGuiCol_TitleBgActive] = vec(Surface());
    c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_ScrollbarGrab] = vec(rgba(70, 75, 90));
    c[ImGuiCol_ScrollbarGrabHovered] = vec(rgba(88, 94, 112));
    c[ImGuiCol_ScrollbarGrabActive] = vec(rgba(104, 111, 130));
    c[ImGuiCol_CheckMark] = vec(Foreground());
    c[ImGuiCol_Button] = vec(ButtonColor());
    c[ImGuiCol_ButtonHovered] = vec(HoverColor());
    c[ImGuiCol_ButtonActive] = vec(PressedColor());
    c[ImGuiCol_Header] = vec(SelectionColor());
    c[ImGuiCol_HeaderHovered] = vec(rgba(62, 67, 81, 200));
    c[ImGuiCol_HeaderActive] = vec(rgba(46, 117, 214, 160));
    c[ImGuiCol_Separator] = vec(SeparatorColor());
    c[ImGuiCol_TextSelectedBg] = vec(rgba(46, 117, 214, 120));
    c[ImGuiCol_ModalWindowDimBg] = vec(ShadowColor());
    c[ImGuiCol_NavHighlight] = vec(Primary());
}

}  // namespace toolkit::theme
