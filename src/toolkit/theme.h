// The look of the client: a dark and a light variant drawn from one table of named colours,
// with metrics scaled by the effective scale (the screen's content scale times the user's text
// size). Every colour pair that carries text or an icon reaches WCAG AA in both variants
// (4.5:1; 3:1 for the focus ring), checked by a test over the table.
// Threads: the scale and the variant are read anywhere and set on the user-interface thread.
#pragma once

#include <imgui.h>

#include <cstdint>

namespace toolkit::theme {

// Pixels per window unit (1 on a normal screen at 100 % text).
float Scale();
void SetScale(float scale);

enum class Variant { Dark, Light };
// Every colour of a variant, named once.
struct Colors {
    ImU32 Background, Surface, Input, Button, Hover, Pressed;
    ImU32 Primary, PrimaryHover, OnPrimary;  // a default button and a ticked box; what is drawn on them
    ImU32 Foreground, Disabled, Placeholder, Separator, Hyperlink;
    ImU32 Selection, RowHover, Shadow;
    ImU32 Success, Error, ErrorSurface, Busy, FocusRing;
    ImU32 FrameHover, FrameActive, ScrollbarGrab, ScrollbarGrabHover, ScrollbarGrabActive;
    ImU32 HeaderHover, HeaderActive, TextSelection;
};
const Colors& ColorsOf(Variant variant);
// A colour of either variant's table as the current variant names it (a label coloured with
// the success colour stays the success colour across a change); any other colour as it is.
ImU32 Follow(ImU32 color);
Variant CurrentVariant();
void SetVariant(Variant variant);
// Changes whenever the scale or the variant does: windows apply the style again when it moved.
uint64_t StyleGeneration();

// Metrics in pixels (already scaled).
float Padding();       // between the children of a layout
float InnerPadding();  // inside a widget, around its text
float TextSize();      // default text size
float IconSize();
float WidgetHeight();  // buttons, entries, selects
float ScrollbarSize();
float CornerRadius();

// Colours.
ImU32 Background();
ImU32 Surface();  // dialogs, popups
ImU32 InputBackground();
ImU32 ButtonColor();
ImU32 HoverColor();
ImU32 PressedColor();
ImU32 Primary();
ImU32 PrimaryHover();
ImU32 OnPrimary();
ImU32 Foreground();
ImU32 DisabledForeground();
ImU32 PlaceholderColor();
ImU32 SeparatorColor();
ImU32 HyperlinkColor();
ImU32 SelectionColor();
ImU32 RowHoverColor();  // a list or tree row under the pointer
ImU32 ShadowColor();    // dims a window behind a dialog
// States: a connected tunnel, a failed one (also error notices), something under way.
ImU32 SuccessColor();
ImU32 ErrorColor();
ImU32 ErrorSurface();  // background of an error notice
ImU32 BusyColor();
ImU32 FocusRingColor();  // around the widget with the keyboard focus

// Applies the colours and scaled metrics to an ImGui style.
void ApplyStyle(ImGuiStyle& style);

}  // namespace toolkit::theme
