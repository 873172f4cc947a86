#include "toolkit/text_log.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "toolkit/draw_util.h"
#include "toolkit/fonts.h"
#include "toolkit/frame.h"
#include "toolkit/theme.h"
#include "toolkit/window.h"

namespace toolkit {

namespace {

constexpr float kPadX = 10;
constexpr float kPadY = 9;

}  // namespace

void TextLog::SetText(std::string text) {
    text_ = std::move(text);
    starts_.assign(1, 0);
    widest_ = 0;
    if (editing_) dropEdit_ = true;
    editing_ = false;
    std::string().swap(edit_);
    indexFrom(0);
    Refresh();
}

void TextLog::Append(std::string_view text) {
    if (editing_) {
        dropEdit_ = true;
        editing_ = false;
        std::string().swap(edit_);
    }
    if (text.empty()) return;
    const size_t last = starts_.size() - 1;  // the open line the text continues
    text_.append(text);
    indexFrom(last);
    Refresh();
}

// Indexes the line ends of text_ from the start of line `from` on and keeps the widest line.
void TextLog::indexFrom(size_t from) {
    starts_.resize(from + 1);
    for (size_t at = text_.find('\n', starts_[from]); at != std::string::npos; at = text_.find('\n', at + 1)) {
        starts_.push_back(at + 1);
    }
    if (widest_ >= starts_.size()) widest_ = 0;
    for (size_t i = from; i < starts_.size(); ++i) {
        // The open line may have grown when it was the widest: measure it again.
        if (i == widest_ || line(i).size() > line(widest_).size()) {
            widest_ = i;
            widestWidth_ = -1;
        }
    }
}

std::string_view TextLog::line(size_t index) const {
    const size_t begin = starts_[index];
    const size_t end = index + 1 < starts_.size() ? starts_[index + 1] - 1 : text_.size();
    return std::string_view(text_).substr(begin, end - begin);
}

void TextLog::SetMinRows(int rows) {
    minRows_ = std::max(1, rows);
    Refresh();
}

void TextLog::SetFilled(bool filled) {
    filled_ = filled;
    Refresh();
}

Size TextLog::MinSize() {
    const float s = theme::Scale();
    return {420 * s, fonts::LineHeight({}) * static_cast<float>(minRows_) + 2 * kPadY * s};
}

void TextLog::Draw(const Rect& area) {
    ImGui::PushID(this);
    const ImGuiID editorId = ImGui::GetID("##edit");
    if (dropEdit_ && ImGui::GetActiveID() == editorId) ImGui::ClearActiveID();  // show the new text
    dropEdit_ = false;

    ImDrawList* list = ImGui::GetWindowDrawList();
    if (filled_) {
        list->AddRectFilled(detail::MinOf(area), detail::MaxOf(area), theme::InputBackground(), theme::CornerRadius());
    } else {
        list->AddRect(detail::MinOf(area), detail::MaxOf(area), theme::InputBackground(), theme::CornerRadius(), 0,
                      std::max(1.0f, theme::Scale()));
    }
    ImGui::SetCursorScreenPos(detail::MinOf(area));
    ImGui::BeginDisabled(Disabled());
    if (editing_) {
        drawEditor(area);
    } else {
        drawLines(area);
    }
    ImGui::EndDisabled();
    if (ImGui::GetActiveID() == editorId) {
        list->AddRect(detail::MinOf(area), detail::MaxOf(area), theme::Primary(), theme::CornerRadius(), 0,
                      std::max(1.0f, 1.5f * theme::Scale()));
    }
    ImGui::PopID();
}

void TextLog::drawLines(const Rect& area) {
    const float s = theme::Scale();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPadX * s, kPadY * s));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    ImGui::BeginChild("##lines", detail::ToImVec(area.GetSize()), false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysUseWindowPadding |
                          ImGuiWindowFlags_NoSavedSettings);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    const float lineHeight = ImGui::GetTextLineHeight();
    const float total = static_cast<float>(starts_.size()) * lineHeight;
    const ImVec2 visible = ImGui::GetContentRegionAvail();
    const ImVec2 origin = ImGui::GetCursorPos();

    // Follow the end until the user scrolls up; scrolling back to the end follows again. Only
    // the user moves the view up: this code only ever moves it down.
    const float y = ImGui::GetScrollY();
    if (y < lastScrollY_ - 0.5f) follow_ = false;
    if (y >= ImGui::GetScrollMaxY() - 0.5f) follow_ = true;
    if (follow_) ImGui::SetScrollY(total + area.Height);
    lastScrollY_ = y;

    // The widest line gives the horizontal scroll range; the others are never measured.
    if (widestWidth_ < 0) {
        const std::string_view widest = line(widest_);
        widestWidth_ = ImGui::CalcTextSize(widest.data(), widest.data() + widest.size()).x;
    }
    ImGui::Dummy(ImVec2(widestWidth_, 0));

    std::string shown;  // what is on screen, for the hit
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(starts_.size()), lineHeight);
    int last = -1;  // the clipper may hand a line twice (its measuring step)
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const std::string_view text = line(static_cast<size_t>(i));
            if (i > last) {
                if (!shown.empty() || last >= 0) shown += '\n';
                shown.append(text);
                last = i;
            }
            ImGui::TextUnformatted(text.data(), text.data() + text.size());
        }
    }
    clipper.End();

    // The whole visible part takes the tap that starts an edit; the scroll bars are outside it.
    ImGui::SetCursorPos(ImVec2(origin.x + ImGui::GetScrollX(), origin.y + y));
    const bool tapped = ImGui::InvisibleButton("##view", ImVec2(std::max(1.0f, visible.x), std::max(1.0f, visible.y)),
                                               ImGuiButtonFlags_AllowItemOverlap);
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();

    if (tapped) Activate(0);
    detail::RecordHit(this, "text-log", shown, area, !Disabled());
}

void TextLog::drawEditor(const Rect& area) {
    const float s = theme::Scale();
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(kPadX * s, kPadY * s));
    const bool focusing = focusEditor_;
    if (focusEditor_) ImGui::SetKeyboardFocusHere();
    focusEditor_ = false;
    ImGui::InputTextMultiline("##edit", &edit_, detail::ToImVec(area.GetSize()), ImGuiInputTextFlags_None);
    const bool active = ImGui::IsItemActive();
    if (active) detail::NoteFocused(this);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(3);
    detail::RecordHit(this, "text-log", edit_, area, !Disabled());

    // Left without a change: back to the cheap view of the lines on screen.
    if (!active && !focusing && edit_ == text_) {
        editing_ = false;
        std::string().swap(edit_);
        Refresh();
    }
}

bool TextLog::Activate(int) {
    if (Disabled()) return false;
    if (!editing_) edit_ = text_;
    editing_ = true;
    focusEditor_ = true;
    Refresh();
    return true;
}

TextLogPtr NewTextLog() { return std::make_shared<TextLog>(); }

}  // namespace toolkit
