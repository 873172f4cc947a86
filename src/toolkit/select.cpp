/*
 * A drop-down that keeps its choice as text, not as an index, and finds the position again by
 * comparing strings when it needs one. The choice can change through SetSelected, which Activate
 * and NavigateKey also use and which calls the handler at once, or through a click in the open
 * list, where Draw defers the handler.
 */
#include "toolkit/select.h"

#include <imgui.h>

#include <algorithm>

#include "toolkit/draw_util.h"
#include "toolkit/fonts.h"
#include "toolkit/frame.h"
#include "toolkit/keys.h"
#include "toolkit/window.h"
#include "toolkit/mainthread.h"
#include "toolkit/theme.h"

namespace toolkit {

Select::Select(std::vector<std::string> options, std::function<void(const std::string&)> onChanged)
    : OnChanged(std::move(onChanged)), options_(std::move(options)) {}

// The selection stays even if the new options lack it; it is still shown, and stepping then starts
// from the first option.
void Select::SetOptions(std::vector<std::string> options) {
    options_ = std::move(options);
    RequestRedraw();
}

// Setting the current value again does nothing, so a handler that sets the same option does not
// recurse. An empty string clears the selection, and the handler is told of that too.
void Select::SetSelected(std::string option) {
    if (option == selected_) return;
    selected_ = std::move(option);
    RequestRedraw();
    NoteChanged();
    if (OnChanged) OnChanged(selected_);
}

void Select::ClearSelected() { SetSelected({}); }

void Select::SetPlaceHolder(std::string placeholder) {
    placeholder_ = std::move(placeholder);
    RequestRedraw();
}

Size Select::MinSize() {
    float widest = fonts::Measure(placeholder_, {}).Width;
    for (const auto& option : options_) widest = std::max(widest, fonts::Measure(option, {}).Width);
    const float s = theme::Scale();
    // Text, 10 units of padding on either side and a square for the arrow: text 100 wide at scale
    // 1 with a widget height of 36 gives 156.
    return {widest + 2 * 10 * s + theme::WidgetHeight(), theme::WidgetHeight()};
}

void Select::Draw(const Rect& area) {
    const float s = theme::Scale();
    const bool none = selected_.empty();
    const std::string preview = none ? placeholder_ : selected_;
    ImGui::PushID(this);
    ImGui::BeginDisabled(Disabled());
    ImGui::SetCursorScreenPos(detail::MinOf(area));
    ImGui::SetNextItemWidth(area.Width);
    // ImGui derives the combo's height from line height plus padding, so an area of 36 with lines
    // of 20 needs 8 above and below.
    const float padY = std::max(0.0f, (area.Height - fonts::LineHeight({})) / 2);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10 * s, padY));
    ImGui::PushStyleColor(ImGuiCol_Text, none ? theme::PlaceholderColor() : theme::Foreground());
    ImGui::PushStyleColor(ImGuiCol_FrameBg, theme::ButtonColor());
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, theme::HoverColor());
    ImGui::PushStyleColor(ImGuiCol_Button, theme::ButtonColor());
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme::HoverColor());
    const bool open = ImGui::BeginCombo("##select", preview.c_str(), ImGuiComboFlags_HeightLarge);
    // Popped before the list is drawn, or the options would take on the placeholder's text colour.
    ImGui::PopStyleColor(5);
    ImGui::PopStyleVar();
    detail::RecordHit(this, "select", preview, area, !Disabled());
    if (open) {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
        for (size_t i = 0; i < options_.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const bool chosen = options_[i] == selected_;
            const float rowHeight = fonts::LineHeight({}) + 12 * s;
            ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0, 0.5f));
            // ImGui hides the part from ## on but counts it in the identifier, so an empty option
            // still has one; the pushed index separates options of equal text.
            if (ImGui::Selectable((options_[i] + "##option").c_str(), chosen, 0, ImVec2(0, rowHeight))) {
                if (!chosen) {
                    selected_ = options_[i];
                    NoteChanged();
                    // Deferred because a handler that calls SetOptions would replace the vector
                    // this loop is walking; handler and value are captured as copies.
                    if (OnChanged) detail::Defer([handler = OnChanged, value = selected_] { handler(value); });
                }
            }
            ImGui::PopStyleVar();
            const ImVec2 size = ImGui::GetItemRectSize();
            detail::RecordHit(this, "select-option", options_[i], Rect{at.x, at.y, size.x, size.y}, true);
            ImGui::PopID();
        }
        ImGui::PopStyleVar();
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    ImGui::PopID();
}

bool Select::Activate(int) {
    if (Disabled() || options_.empty()) return false;
    const auto found = std::find(options_.begin(), options_.end(), selected_);
    // Steps on and wraps: with three options, the last one gives (2 + 1) % 3 = 0. A selection not
    // among the options also leads to the first.
    const size_t next =
        found == options_.end() ? 0 : static_cast<size_t>(found - options_.begin() + 1) % options_.size();
    SetSelected(options_[next]);
    return true;
}

bool Select::NavigateKey(int key, int modifiers) {
    if (Disabled() || modifiers != ModNone || options_.empty()) return false;
    const auto found = std::find(options_.begin(), options_.end(), selected_);
    const int current = found == options_.end() ? -1 : static_cast<int>(found - options_.begin());
    // One option at a time, a page being all of them.
    const int count = static_cast<int>(options_.size());
    const auto next = detail::MovedRow(key, current, count, count);
    // False leaves the key unused. A move that ends on the current row still counts as handled,
    // but changes nothing.
    if (!next) return false;
    if (*next != current) SetSelected(options_[static_cast<size_t>(*next)]);
    return true;
}

std::shared_ptr<Select> NewSelect(std::vector<std::string> options, std::function<void(const std::string&)> onChanged) {
    return std::make_shared<Select>(std::move(options), std::move(onChanged));
}

}  // namespace toolkit
