/*
 * Keeps a text in step between ImGui's input field, the program and an optional binding. Changes
 * from code come through SetText, edits are found in Draw by comparing the text before and after
 * the input call, and both end in changed(), which writes the binding and then runs OnChanged.
 * Handlers caused by drawing are deferred rather than run in the middle of a frame. SetText and
 * Activate only leave flags for the field, which the next Draw acts on.
 */
#include "toolkit/entry.h"

#include <imgui.h>

#include <utility>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "toolkit/draw_util.h"
#include "toolkit/fonts.h"
#include "toolkit/frame.h"
#include "toolkit/mainthread.h"
#include "toolkit/theme.h"
#include "toolkit/window.h"

namespace toolkit {

Entry::Entry(bool multiLine) : multiLine_(multiLine) {}

// The binding's listener captures a bare `this`, so it must be gone before the entry is.
Entry::~Entry() { Unbind(); }

void Entry::SetText(std::string text) {
    // This also ends the round trip with the binding: changed() sets the binding, whose listener
    // calls SetText again with the same text. For that, text_ must be assigned before changed()
    // runs.
    if (text == text_) return;
    text_ = std::move(text);
    dropEdit_ = true;
    changed(false);
    RequestRedraw();
}

void Entry::SetPlaceHolder(std::string placeholder) {
    placeholder_ = std::move(placeholder);
    RequestRedraw();
}

void Entry::SetPassword(bool password) {
    password_ = password;
    RequestRedraw();
}

void Entry::SetMinRows(int rows) {
    minRows_ = std::max(1, rows);
    RequestRedraw();
}

void Entry::SetActionIcon(Icon icon, std::function<void()> onTapped) {
    actionIcon_ = icon;
    onAction_ = std::move(onTapped);
    RequestRedraw();
}

// The binding's value wins over the entry's text, and OnChanged runs at once if they differ. A
// null binding just unbinds and leaves the text as it is.
void Entry::Bind(StringBindingPtr binding) {
    Unbind();
    if (!binding) return;
    binding_ = std::move(binding);
    // The entry removes the listener when it unbinds or dies, so `this` stays valid.
    listenerId_ = binding_->AddListener([this](const std::string& value) { SetText(value); });
    SetText(binding_->Get());
}

void Entry::Unbind() {
    if (binding_) binding_->RemoveListener(listenerId_);
    binding_.reset();
    listenerId_ = 0;
}

void Entry::changed(bool fromEdit) {
    if (binding_) binding_->Set(text_);  // its listener then finds the text unchanged
    if (OnChanged) {
        if (fromEdit) {
            // The handler and text are copied, so the deferred call does not depend on the entry
            // still existing or keeping this text.
            detail::Defer([handler = OnChanged, text = text_] { handler(text); });
        } else {
            OnChanged(text_);
        }
    }
}

// At scale 1 a hint 150 wide asks for 150 + 20 = 170, and one 80 wide gets the floor of 120; an
// icon adds its square. Three rows of height 20 ask for 60 + 18 = 78.
Size Entry::MinSize() {
    const float s = theme::Scale();
    const float icon = actionIcon_ != Icon::None ? theme::WidgetHeight() : 0;
    const float hint = fonts::Measure(placeholder_, {}).Width;
    const float width = std::max(hint + 2 * 10 * s, 120 * s) + icon;
    if (!multiLine_) return {width, theme::WidgetHeight()};
    return {width, fonts::LineHeight({}) * static_cast<float>(minRows_) + 2 * 9 * s};
}

void Entry::Draw(const Rect& area) {
    const float s = theme::Scale();
    // Entries share the label "##entry", so the pointer keeps their ids apart. The id must be
    // computed under the same ID stack as the input call to match it.
    ImGui::PushID(this);
    const ImGuiID id = ImGui::GetID("##entry");
    // An active ImGui field edits its own copy of the text and would write that back over text_,
    // so it is released before the input call.
    if (dropEdit_ && ImGui::GetActiveID() == id) ImGui::ClearActiveID();  // show the new text
    dropEdit_ = false;

    ImDrawList* list = ImGui::GetWindowDrawList();
    const float iconWidth = actionIcon_ != Icon::None ? theme::WidgetHeight() : 0;
    const bool active = ImGui::GetActiveID() == id;
    detail::FillRoundRect(list, detail::MinOf(area), detail::MaxOf(area), theme::InputBackground(),
                          theme::CornerRadius());
    // The outline and ImGui's text cursor are anti-aliased lines, sampled between texels.
    detail::SmoothSampling smooth(list);
    if (active) {
        list->AddRect(detail::MinOf(area), detail::MaxOf(area), theme::Primary(), theme::CornerRadius(), 0,
                      std::max(1.0f, 1.5f * s));
    }

    ImGui::BeginDisabled(Disabled());
    // The rounded background is already drawn, so ImGui's own frame is made transparent.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, theme::PlaceholderColor());
    // SetKeyboardFocusHere applies to the next item submitted, so this has to stay ahead of the
    // input field.
    if (detail::ConsumeFocusRequest(this) || std::exchange(wantKeyboard_, false)) ImGui::SetKeyboardFocusHere();

    // ImGui edits text_ in place, and with EnterReturnsTrue the single-line call reports Enter,
    // not edits; only a comparison shows a change.
    const std::string before = text_;
    bool submitted = false;
    ImGui::SetCursorScreenPos(detail::MinOf(area));
    if (multiLine_) {
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10 * s, 9 * s));
        ImGui::InputTextMultiline("##entry", &text_, detail::ToImVec(area.GetSize()), ImGuiInputTextFlags_None);
        ImGui::PopStyleVar();
        // The multi-line field has no hint of its own, so it is drawn by hand until the field
        // becomes active.
        if (text_.empty() && !placeholder_.empty() && ImGui::GetActiveID() != id) {
            detail::DrawText(list, {area.X + 10 * s, area.Y + 9 * s}, placeholder_, {}, theme::PlaceholderColor());
        }
    } else {
        // Centres the line: a height of 36 with a line height of 20 gives 8 above and below.
        const float padY = std::max(0.0f, (area.Height - fonts::LineHeight({})) / 2);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10 * s, padY));
        ImGui::SetNextItemWidth(std::max(1.0f, area.Width - iconWidth));
        ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue;
        if (password_) flags |= ImGuiInputTextFlags_Password;
        submitted = ImGui::InputTextWithHint("##entry", placeholder_.c_str(), &text_, flags);
        ImGui::PopStyleVar();
    }
    // Asks about the last item submitted, so it must come before the icon's click area.
    if (ImGui::IsItemActive()) detail::NoteFocused(this);
    ImGui::PopStyleColor(4);

    if (iconWidth > 0) {
        const Rect iconArea{area.X + area.Width - iconWidth, area.Y, iconWidth, area.Height};
        bool hovered = false;
        const bool tapped = detail::ClickArea("action", iconArea, &hovered);
        const std::string_view glyph = IconText(actionIcon_);
        const Size glyphSize = fonts::Measure(glyph, {});
        detail::DrawText(list,
                         {iconArea.X + (iconArea.Width - glyphSize.Width) / 2,
                          iconArea.Y + (iconArea.Height - glyphSize.Height) / 2},
                         glyph, {}, hovered && onAction_ ? theme::Foreground() : theme::PlaceholderColor());
        if (tapped && onAction_ && !Disabled()) detail::Defer(onAction_);
    }
    ImGui::EndDisabled();
    ImGui::PopID();

    // An edit is reported before a submit, so the binding already holds the text when OnSubmitted
    // is queued.
    if (text_ != before) changed(true);
    if (submitted && OnSubmitted && !Disabled()) {
        detail::Defer([handler = OnSubmitted, text = text_] { handler(text); });
    }
    detail::RecordHit(this, "entry", text_, area, !Disabled(), actionIcon_);
    // TakesFocus does not know this kind, so the placeholder adds no second Tab stop.
    if (!placeholder_.empty()) detail::RecordHit(this, "entry-placeholder", placeholder_, area, !Disabled());
}

// Only asks for the keyboard; the next Draw hands it over. The part is ignored, as an entry has a
// single focus stop.
bool Entry::Activate(int) {
    if (Disabled()) return false;
    wantKeyboard_ = true;
    RequestRedraw();
    return true;
}

std::shared_ptr<Entry> NewEntry() { return std::make_shared<Entry>(false); }
std::shared_ptr<Entry> NewMultiLineEntry() { return std::make_shared<Entry>(true); }

std::shared_ptr<Entry> NewEntryWithData(StringBindingPtr binding) {
    auto entry = std::make_shared<Entry>(false);
    entry->Bind(std::move(binding));
    return entry;
}

}  // namespace toolkit
