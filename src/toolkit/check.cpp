/*
 * Draws check boxes, alone or as a group, and keeps their ticked state. Both widgets share
 * CheckBoxMinSize for measuring and DrawCheckBox for drawing and hit testing; DrawCheckBox only
 * reports a click, and the caller changes the state. Changes made by the user or through Activate
 * reach OnChanged through detail::Defer, while SetChecked and SetSelected call it before they
 * return.
 */
#include "toolkit/check.h"

#include <imgui.h>

#include <algorithm>

#include "toolkit/draw_util.h"
#include "toolkit/fonts.h"
#include "toolkit/frame.h"
#include "toolkit/mainthread.h"
#include "toolkit/theme.h"

namespace toolkit {
namespace detail {

namespace {
float boxSize() { return 18 * theme::Scale(); }
float gap() { return 8 * theme::Scale(); }
}  // namespace

// Box, gap and text, plus 4 units on each side: at scale 1 a text 50 wide gives 18 + 8 + 50 + 8 =
// 84, and an empty text gives 26 because the gap is dropped with it.
Size CheckBoxMinSize(const std::string& text) {
    const float s = theme::Scale();
    const float textWidth = text.empty() ? 0 : fonts::Measure(text, {}).Width + gap();
    return {boxSize() + textWidth + 2 * 4 * s, theme::WidgetHeight()};
}

bool DrawCheckBox(const char* id, const std::string& text, bool checked, const Rect& area, bool enabled,
                  Rect* clickable) {
    const float s = theme::Scale();
    const float box = boxSize();
    const Rect boxArea{area.X + 4 * s, area.Y + (area.Height - box) / 2, box, box};
    const float textWidth = text.empty() ? 0 : fonts::Measure(text, {}).Width + gap();
    // Uses the same sum as CheckBoxMinSize, so in an area 300 wide that box reacts only over its
    // first 84 units. The empty rest of the row does not toggle it.
    const Rect clickArea{area.X, area.Y, std::min(area.Width, box + textWidth + 8 * s), area.Height};
    if (clickable) *clickable = clickArea;
    bool hovered = false;
    // ClickArea stands first so that it runs for a disabled box as well; the click is then dropped
    // by `enabled`.
    const bool clicked = ClickArea(id, clickArea, &hovered) && enabled;

    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImU32 fg = enabled ? theme::Foreground() : theme::DisabledForeground();
    const ImU32 fill = checked ? (enabled ? theme::Primary() : theme::ButtonColor())
                               : (hovered && enabled ? theme::HoverColor() : theme::InputBackground());
    FillRoundRect(list, MinOf(boxArea), MaxOf(boxArea), fill, 3 * s);
    SmoothSampling smooth(list);  // anti-aliased lines sample between texels
    // The outline is at least one pixel thick, so it does not fade at scales below 1.
    if (!checked) list->AddRect(MinOf(boxArea), MaxOf(boxArea), theme::HoverColor(), 3 * s, 0, std::max(1.0f, s));
    if (checked) {
        // A tick drawn as two strokes.
        const ImVec2 a(boxArea.X + box * 0.22f, boxArea.Y + box * 0.52f);
        // Both strokes meet in this point. In a box of 18 the tick runs from (3.96, 9.36) down to
        // (7.56, 12.96) and up to (14.04, 5.4).
        const ImVec2 b(boxArea.X + box * 0.42f, boxArea.Y + box * 0.72f);
        const ImVec2 c(boxArea.X + box * 0.78f, boxArea.Y + box * 0.30f);
        const ImU32 tick = enabled ? theme::OnPrimary() : fg;
        list->AddLine(a, b, tick, 2 * s);
        list->AddLine(b, c, tick, 2 * s);
    }
    if (!text.empty()) {
        const float lineHeight = fonts::LineHeight({});
        DrawText(list, {boxArea.X + box + gap(), area.Y + (area.Height - lineHeight) / 2}, text, {}, fg);
    }
    return clicked;
}

}  // namespace detail

Check::Check(std::string text, std::function<void(bool)> onChanged)
    : OnChanged(std::move(onChanged)), text_(std::move(text)) {}

// The new state is stored before OnChanged runs, so a handler that reads Checked() sees it, and
// one that sets the same value again returns at the comparison instead of recursing.
void Check::SetChecked(bool checked) {
    if (checked == checked_) return;
    checked_ = checked;
    RequestRedraw();
    NoteChanged();
    if (OnChanged) OnChanged(checked_);
}

Size Check::MinSize() { return detail::CheckBoxMinSize(text_); }

void Check::Draw(const Rect& area) {
    ImGui::PushID(this);
    Rect clickable;
    if (detail::DrawCheckBox("check", text_, checked_, area, !Disabled(), &clickable)) {
        checked_ = !checked_;
        NoteChanged();
        // The handler and the value are captured by copy: the queued call reports the state this
        // click produced, even if the box is toggled again before it runs, and does not touch this
        // object.
        if (OnChanged) detail::Defer([handler = OnChanged, value = checked_] { handler(value); });
    }
    ImGui::PopID();
    // Recorded after the toggle, so in the frame of a click the hit already carries the new state
    // while the box was painted with the old one. RecordHit may return null.
    if (Hit* hit = detail::RecordHit(this, "check", text_, clickable, !Disabled(),
                                     checked_ ? Icon::CheckBoxTicked : Icon::CheckBoxEmpty)) {
        hit->Checked = checked_;
    }
}

// Toggles even without a handler, unlike Button::Activate, because the state itself is the result.
// The part is ignored, as there is only one box.
bool Check::Activate(int) {
    if (Disabled()) return false;
    checked_ = !checked_;
    RequestRedraw();
    NoteChanged();
    if (OnChanged) detail::Defer([handler = OnChanged, value = checked_] { handler(value); });
    return true;
}

CheckGroup::CheckGroup(std::vector<std::string> options, std::function<void(const std::vector<std::string>&)> onChanged)
    : OnChanged(std::move(onChanged)), options_(std::move(options)) {}

// The ticked list is left as it is, so a ticked name that is no longer offered stays in
// Selected().
void CheckGroup::SetOptions(std::vector<std::string> options) {
    options_ = std::move(options);
    RequestRedraw();
}

// There is no comparison with the old list, so setting an equal list runs the handler too.
void CheckGroup::SetSelected(std::vector<std::string> selected) {
    selected_ = std::move(selected);
    RequestRedraw();
    if (OnChanged) OnChanged(selected_);
}

void CheckGroup::SetHorizontal(bool horizontal) {
    horizontal_ = horizontal;
    RequestRedraw();
}

// Options are matched by their text, so two equal options are ticked and cleared together. With B
// ticked, ticking A gives {B, A}; clearing B then leaves {A}.
void CheckGroup::toggle(const std::string& option) {
    NoteChanged();
    auto it = std::find(selected_.begin(), selected_.end(), option);
    if (it == selected_.end()) {
        selected_.push_back(option);  // ticking appends: the list keeps the ticking order
    } else {
        selected_.erase(it);
    }
    if (OnChanged) detail::Defer([handler = OnChanged, value = selected_] { handler(value); });
}

Size CheckGroup::MinSize() {
    Size total;
    bool first = true;
    for (const auto& option : options_) {
        Size m = detail::CheckBoxMinSize(option);
        if (horizontal_) {
            // Padding goes before each option but the first: three options 50 wide with a padding
            // of 4 need 158. A vertical group stacks its rows without padding.
            total.Width += m.Width + (first ? 0 : theme::Padding());
            total.Height = std::max(total.Height, m.Height);
        } else {
            total.Width = std::max(total.Width, m.Width);
            total.Height += m.Height;
        }
        first = false;
    }
    return total;
}

void CheckGroup::Draw(const Rect& area) {
    ImGui::PushID(this);
    float offset = 0;
    for (size_t i = 0; i < options_.size(); ++i) {
        const std::string& option = options_[i];
        Size m = detail::CheckBoxMinSize(option);
        Rect row = horizontal_ ? Rect{area.X + offset, area.Y, m.Width, area.Height}
                               : Rect{area.X, area.Y + offset, area.Width, m.Height};
        offset += horizontal_ ? m.Width + theme::Padding() : m.Height;
        const bool ticked = std::find(selected_.begin(), selected_.end(), option) != selected_.end();
        // Every row passes the same id, "option", so the index is what tells the rows apart, even
        // those with equal texts.
        ImGui::PushID(static_cast<int>(i));
        Rect clickable;
        const bool clicked = detail::DrawCheckBox("option", option, ticked, row, !Disabled(), &clickable);
        ImGui::PopID();
        if (Hit* hit = detail::RecordHit(this, "check", option, clickable, !Disabled(),
                                         ticked ? Icon::CheckBoxTicked : Icon::CheckBoxEmpty)) {
            hit->Part = static_cast<int>(i);
            hit->Checked = ticked;
        }
        // Toggled last, so this row's tick and its hit both show the state before the click. The
        // handler is deferred and cannot replace options_ while `option` still refers into it.
        if (clicked) toggle(option);
    }
    ImGui::PopID();
}

bool CheckGroup::Activate(int part) {
    // The sign is tested before the cast below, which would turn a negative part into a huge
    // index.
    if (Disabled() || part < 0 || part >= static_cast<int>(options_.size())) return false;
    toggle(options_[static_cast<size_t>(part)]);
    RequestRedraw();
    return true;
}

std::shared_ptr<Check> NewCheck(std::string text, std::function<void(bool)> onChanged) {
    return std::make_shared<Check>(std::move(text), std::move(onChanged));
}

std::shared_ptr<CheckGroup> NewCheckGroup(std::vector<std::string> options,
                                          std::function<void(const std::vector<std::string>&)> onChanged) {
    return std::make_shared<CheckGroup>(std::move(options), std::move(onChanged));
}

}  // namespace toolkit
