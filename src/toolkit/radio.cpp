/*
 * Lays out options in a row or a column, draws each as a circle with a label, and keeps the choice
 * as the option's text in selected_, not as an index. Clicks and arrow keys both end in Activate,
 * which applies the rule about clearing and defers OnChanged, while SetSelected calls the handler
 * directly. MinSize and Draw share optionSize, so the measured and the drawn positions agree.
 */
#include "toolkit/radio.h"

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
namespace {
float dot() { return 18 * theme::Scale(); }
float gap() { return 8 * theme::Scale(); }
}  // namespace

RadioGroup::RadioGroup(std::vector<std::string> options, std::function<void(const std::string&)> onChanged)
    : OnChanged(std::move(onChanged)), options_(std::move(options)) {}

void RadioGroup::SetOptions(std::vector<std::string> options) {
    // selected_ is left as it is: if its text is not among the new options, no option is drawn as
    // chosen, yet Selected() still returns it.
    options_ = std::move(options);
    RequestRedraw();
}

void RadioGroup::SetSelected(std::string option) {
    if (option == selected_) return;
    // Stored before the handler runs, so a handler that sets the same option again returns at the
    // check above instead of recursing. The text is not checked against options_.
    selected_ = std::move(option);
    RequestRedraw();
    NoteChanged();
    if (OnChanged) OnChanged(selected_);
}

void RadioGroup::SetHorizontal(bool horizontal) {
    horizontal_ = horizontal;
    RequestRedraw();
}

// Needs no redraw: the flag affects only what Activate does with a tap on the chosen option.
void RadioGroup::SetRequired(bool required) { required_ = required; }

Size RadioGroup::optionSize(const std::string& option) const {
    const float s = theme::Scale();
    // The label has 4 units on each side, scaled; a horizontal group adds 8 more to keep
    // neighbours apart.
    return {dot() + gap() + fonts::Measure(option, {}).Width + 2 * 4 * s + (horizontal_ ? 8 * s : 0),
            theme::WidgetHeight()};
}

Size RadioGroup::MinSize() {
    Size total;
    for (const auto& option : options_) {
        Size m = optionSize(option);
        if (horizontal_) {
            total.Width += m.Width;
            total.Height = std::max(total.Height, m.Height);
        } else {
            total.Width = std::max(total.Width, m.Width);
            total.Height += m.Height;
        }
    }
    return total;
}

void RadioGroup::Draw(const Rect& area) {
    const float s = theme::Scale();
    ImDrawList* list = ImGui::GetWindowDrawList();
    const bool enabled = !Disabled();
    ImGui::PushID(this);
    float offset = 0;
    for (size_t i = 0; i < options_.size(); ++i) {
        const std::string& option = options_[i];
        const Size m = optionSize(option);
        const Rect row = horizontal_ ? Rect{area.X + offset, area.Y, m.Width, area.Height}
                                     : Rect{area.X, area.Y + offset, area.Width, m.Height};
        offset += horizontal_ ? m.Width : m.Height;
        ImGui::PushID(static_cast<int>(i));
        bool hovered = false;
        // A disabled group still registers the click area but ignores the click.
        const bool clicked = detail::ClickArea("option", row, &hovered) && enabled;
        ImGui::PopID();

        const bool chosen = option == selected_;
        const ImVec2 center(row.X + 4 * s + dot() / 2, row.Y + row.Height / 2);
        list->AddCircleFilled(center, dot() / 2, hovered && enabled ? theme::HoverColor() : theme::InputBackground(),
                              24);
        detail::SmoothSampling smooth(list);  // anti-aliased lines sample between texels
        list->AddCircle(center, dot() / 2, chosen && enabled ? theme::Primary() : theme::HoverColor(), 24,
                        std::max(1.0f, 1.5f * s));
        if (chosen) {
            list->AddCircleFilled(center, dot() * 0.27f, enabled ? theme::Primary() : theme::DisabledForeground(), 16);
        }
        const ImU32 fg = enabled ? theme::Foreground() : theme::DisabledForeground();
        detail::DrawText(list, {row.X + 4 * s + dot() + gap(), row.Y + (row.Height - fonts::LineHeight({})) / 2},
                         option, {}, fg);

        // `chosen` was computed above, so this frame still paints the old choice and the redraw
        // requested by Activate shows the new one. OnChanged is deferred, so it cannot replace
        // options_ during this loop.
        if (clicked) Activate(static_cast<int>(i));
        if (Hit* hit = detail::RecordHit(this, "radio", option, row, enabled,
                                         chosen ? Icon::CheckBoxTicked : Icon::CheckBoxEmpty)) {
            // The option's index, which is the number Activate takes as `part`.
            hit->Part = static_cast<int>(i);
            hit->Checked = chosen;
        }
    }
    ImGui::PopID();
}

bool RadioGroup::Activate(int part) {
    if (Disabled() || part < 0 || part >= static_cast<int>(options_.size())) return false;
    const std::string& option = options_[static_cast<size_t>(part)];
    const std::string before = selected_;
    if (option != selected_) {
        selected_ = option;
    } else if (!required_) {
        selected_.clear();  // tapping the chosen option clears it, unless required
    }
    RequestRedraw();
    NoteChanged();
    // With "A" chosen, tapping "A" clears the choice and the handler gets an empty string; when
    // required, nothing changes and no handler runs. Handler and value are copied, so the call
    // does not depend on the group still existing.
    if (selected_ != before && OnChanged) detail::Defer([handler = OnChanged, value = selected_] { handler(value); });
    return true;
}

bool RadioGroup::NavigateKey(int key, int modifiers) {
    if (Disabled() || modifiers != ModNone || options_.empty()) return false;
    // Across a horizontal row of options the side arrows choose too.
    if (key == keys::Right) key = keys::Down;
    if (key == keys::Left) key = keys::Up;
    const auto found = std::find(options_.begin(), options_.end(), selected_);
    // -1 stands for no current row, either because nothing is chosen or because the chosen text is
    // no longer an option.
    const int current = found == options_.end() ? -1 : static_cast<int>(found - options_.begin());
    // One option at a time, a page being all of them.
    const int count = static_cast<int>(options_.size());
    const auto next = detail::MovedRow(key, current, count, count);
    if (!next) return false;
    // Activating the current option would count as a tap on it and clear it when not required. The
    // key is still reported as handled.
    if (*next != current) Activate(*next);
    return true;
}

std::shared_ptr<RadioGroup> NewRadioGroup(std::vector<std::string> options,
                                          std::function<void(const std::string&)> onChanged) {
    return std::make_shared<RadioGroup>(std::move(options), std::move(onChanged));
}

}  // namespace toolkit
