/*
 * Draws a push button from ImGui's low-level item calls and reports clicks through OnTapped.
 * MinSize and Draw both take the caption from label(), so the measured width and the drawn text
 * agree. The setters store a value that the next Draw reads, and request a redraw. A click in Draw
 * and a call to Activate both end in detail::Defer, so the handler does not run in the middle of
 * drawing.
 */
#include "toolkit/button.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "toolkit/draw_util.h"
#include "toolkit/fonts.h"
#include "toolkit/frame.h"
#include "toolkit/mainthread.h"
#include "toolkit/theme.h"

namespace toolkit {
namespace {

// ImGui's button with its frame filled by FillRoundRect: the same item, behaviour and colours.
bool frameButton(const char* label, ImVec2 size) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImGuiID id = window->GetID(label);
    const ImRect box(window->DC.CursorPos, ImVec2(window->DC.CursorPos.x + size.x, window->DC.CursorPos.y + size.y));
    // ItemSize moves the layout cursor on before ItemAdd tests for clipping, so a button scrolled
    // out of view still takes its room but is neither drawn nor clickable.
    ImGui::ItemSize(size, style.FramePadding.y);
    if (!ImGui::ItemAdd(box, id)) return false;
    bool hovered = false, held = false;
    const bool pressed = ImGui::ButtonBehavior(box, id, &hovered, &held);
    // A press dragged off the button falls back to the plain colour, because releasing the mouse
    // there does not count as a click.
    const ImU32 fill = ImGui::GetColorU32(held && hovered ? ImGuiCol_ButtonActive
                                          : hovered       ? ImGuiCol_ButtonHovered
                                                          : ImGuiCol_Button);
    ImGui::RenderNavHighlight(box, id);
    detail::FillRoundRect(window->DrawList, box.Min, box.Max, fill, style.FrameRounding);
    // The last argument leaves out everything from "##" on, so the id suffix added in Draw does
    // not shift the centred text.
    const ImVec2 textSize = ImGui::CalcTextSize(label, nullptr, true);
    ImGui::RenderTextClipped(ImVec2(box.Min.x + style.FramePadding.x, box.Min.y + style.FramePadding.y),
                             ImVec2(box.Max.x - style.FramePadding.x, box.Max.y - style.FramePadding.y), label, nullptr,
                             &textSize, style.ButtonTextAlign, &box);
    return pressed;
}

}  // namespace

Button::Button(std::string text, Icon icon, std::function<void()> onTapped)
    : OnTapped(std::move(onTapped)), text_(std::move(text)), icon_(icon) {}

void Button::SetText(std::string text) {
    // Compared before the move, which overwrites the old text.
    if (text != text_) NoteChanged();
    text_ = std::move(text);
    RequestRedraw();
}

void Button::SetIcon(Icon icon) {
    icon_ = icon;
    RequestRedraw();
}

void Button::SetImportance(Importance importance) {
    importance_ = importance;
    RequestRedraw();
}

void Button::SetHint(std::string hint) {
    if (hint != hint_) NoteChanged();
    hint_ = std::move(hint);
    RequestRedraw();
}

void Button::SetWidthFor(std::vector<std::string> texts) {
    widthFor_ = std::move(texts);
    RequestRedraw();
}

std::string Button::label() const {
    std::string label(IconText(icon_));
    if (!label.empty() && !text_.empty()) label += "  ";
    label += text_;
    return label;
}

Size Button::MinSize() {
    const float height = theme::WidgetHeight();
    if (text_.empty() && widthFor_.empty()) return {height, height};  // icon only: square
    // Starting from the current caption keeps the button wide enough even when that caption is not
    // among widthFor_.
    float width = fonts::Measure(label(), {}).Width;
    for (const auto& text : widthFor_) {
        std::string other(IconText(icon_));
        if (!other.empty() && !text.empty()) other += "  ";
        width = std::max(width, fonts::Measure(other + text, {}).Width);
    }
    // 14 units of room on each side: at scale 1.5 a caption 100 wide gives 100 + 42 = 142.
    return {width + 2 * 14 * theme::Scale(), height};
}

void Button::Draw(const Rect& area) {
    // The object's address scopes the id, so two buttons with the same caption do not share
    // clicks.
    ImGui::PushID(this);
    ImGui::BeginDisabled(Disabled());
    // Read once, because the four colours pushed here must be matched by the PopStyleColor(4)
    // below.
    const bool high = importance_ == Importance::High;
    if (high) {
        ImGui::PushStyleColor(ImGuiCol_Button, theme::Primary());
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme::PrimaryHover());
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, theme::Primary());
        ImGui::PushStyleColor(ImGuiCol_Text, theme::OnPrimary());
    }
    ImGui::SetCursorScreenPos(detail::MinOf(area));
    ImGui::PushFont(fonts::Get({}));
    const std::string shown = label() + "##button";
    if (frameButton(shown.c_str(), detail::ToImVec(area.GetSize())) && !Disabled()) {
        if (OnTapped) detail::Defer(OnTapped);
    }
    // This asks about the last item submitted, so it must follow frameButton directly. The flag
    // lets a disabled button show its hint too.
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    ImGui::PopFont();
    if (high) ImGui::PopStyleColor(4);
    ImGui::EndDisabled();
    ImGui::PopID();
    detail::RecordHit(this, "button", text_, area, !Disabled(), icon_);
    if (hint_.empty()) return;
    detail::RecordHit(this, "tooltip", hint_, area, !Disabled());
    const detail::FrameContext* frame = detail::CurrentFrame();
    // The hint goes through "%s" so that a percent sign in it is not read as a format.
    if (hovered && !(frame && frame->blocked)) ImGui::SetTooltip("%s", hint_.c_str());
}

bool Button::Activate(int) {
    if (Disabled() || !OnTapped) return false;
    detail::Defer(OnTapped);
    return true;
}

std::shared_ptr<Button> NewButton(std::string text, std::function<void()> onTapped) {
    return std::make_shared<Button>(std::move(text), Icon::None, std::move(onTapped));
}

std::shared_ptr<Button> NewButtonWithIcon(std::string text, Icon icon, std::function<void()> onTapped) {
    return std::make_shared<Button>(std::move(text), icon, std::move(onTapped));
}

}  // namespace toolkit
