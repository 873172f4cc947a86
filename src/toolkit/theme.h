// The one look of the client: a dark theme, whatever the desktop prefers, with metrics
// scaled by the content scale of the screen (HiDPI).
#pragma once

#include <imgui.h>

namespace toolkit::theme {

// Pixels per window unit; set once when the application starts (1 on a normal screen).
float Scale();
void SetScale(float scale);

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
