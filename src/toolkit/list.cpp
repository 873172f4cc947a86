#include "toolkit/list.h"

#include <imgui.h>

#include <algorithm>

#include "toolkit/draw_util.h"
#include "toolkit/frame.h"
#include "toolkit/mainthread.h"
#include "toolkit/theme.h"

namespace toolkit {

void List::Refresh() {
    stale_ = true;
    RequestRedraw();
}

void List::Select(int id) {
    if (id == selected_) return;
    const int previous = selected_;
    selected_ = id;
    if (previous >= 0 && OnUnselected) OnUnselected(previous);
    if (OnSelected) OnSelected(id);
    ScrollTo(id);
}

void List::Unselect(int id) {
    if (id != selected_ || id < 0) return;
    selected_ = -1;
    if (OnUnselected) OnUnselected(id);
    RequestRedraw();
}

void List::UnselectAll() { Unselect(selected_); }

void List::ScrollTo(int id) {
    scrollTo_ = id;
    RequestRedraw();
}

void List::ScrollToTop() {
    scrollTo_ = -2;
    RequestRedraw();
}

void List::ScrollToBottom() {
    scrollTo_ = -3;
    RequestRedraw();
}

std::vector<int> List::BoundRows() const {
    std::vector<int> rows;
    for (const auto& [id, item] : bound_) rows.push_back(id);
    return rows;
}

WidgetPtr List::acquire() {
    if (template_) {  // the row measured for the minimum size is the first one used
        WidgetPtr item = std::move(template_);
        template_.reset();
        return item;
    }
    if (!pool_.empty()) {
        WidgetPtr item = std::move(pool_.back());
        pool_.pop_back();
        return item;
    }
    if (!CreateItem) return nullptr;
    ++created_;
    return CreateItem();
}

float List::itemHeight() {
    if (!bound_.empty()) return bound_.begin()->second->MinSize().Height;
    if (!pool_.empty()) return pool_.back()->MinSize().Height;
    if (!template_ && CreateItem) {
        template_ = CreateItem();
        ++created_;
    }
    return template_ ? template_->MinSize().Height : theme::WidgetHeight();
}

Size List::MinSize() {
    float width = 0;
    if (!bound_.empty()) {
        width = bound_.begin()->second->MinSize().Width;
    } else {
        itemHeight();
        if (template_) width = template_->MinSize().Width;
    }
    return {width + 2 * theme::Padding() + theme::ScrollbarSize(), itemHeight() + theme::Padding()};
}

void List::Draw(const Rect& area) {
    const int count = Length ? std::max(0, Length()) : 0;
    const float pad = theme::Padding();
    const float rowHeight = itemHeight() + pad;
    const bool rebind = stale_.exchange(false);

    ImGui::PushID(this);
    ImGui::SetCursorScreenPos(detail::MinOf(area));
    ImGui::BeginChild("list", detail::ToImVec(area.GetSize()), false, ImGuiWindowFlags_NoSavedSettings);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    const float width = ImGui::GetContentRegionAvail().x;
    ImDrawList* drawList = ImGui::GetWindowDrawList();

    if (scrollTo_ >= 0 && scrollTo_ < count) {
        const float top = scrollTo_ * rowHeight;
        const float visible = ImGui::GetWindowHeight();
        if (top < ImGui::GetScrollY()) ImGui::SetScrollY(top);
        else if (top + rowHeight > ImGui::GetScrollY() + visible) ImGui::SetScrollY(top + rowHeight - visible);
    } else if (scrollTo_ == -2) {
        ImGui::SetScrollY(0);
    } else if (scrollTo_ == -3) {
        ImGui::SetScrollY(count * rowHeight);
    }
    scrollTo_ = -1;

    // Rows that left the screen give their widgets back before new rows ask for one, so a
    // long jump reuses them instead of making more.
    {
        const float top = ImGui::GetScrollY();
        const int first = static_cast<int>(top / rowHeight) - 1;
        const int last = static_cast<int>((top + ImGui::GetWindowHeight()) / rowHeight) + 1;
        for (auto it = bound_.begin(); it != bound_.end();) {
            if (it->first < first || it->first > last || it->first >= count) {
                if (it->second) pool_.push_back(std::move(it->second));
                it = bound_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::map<int, WidgetPtr> shown;
    ImGuiListClipper clipper;
    clipper.Begin(count, rowHeight);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            if (shown.count(i)) continue;
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const Rect row{at.x, at.y, width, rowHeight};
            ImGui::PushID(i);
            bool hovered = false;
            const bool clicked = detail::ClickArea("row", row, &hovered, true);
            ImGui::PopID();
            if (i == selected_) {
                drawList->AddRectFilled(detail::MinOf(row), detail::MaxOf(row), theme::SelectionColor());
            } else if (hovered) {
                drawList->AddRectFilled(detail::MinOf(row), detail::MaxOf(row), IM_COL32(255, 255, 255, 10));
            }

            // The widget that showed this row last frame keeps it; a new row takes a free one.
            WidgetPtr item;
            bool needsBind = rebind;
            if (auto it = bound_.find(i); it != bound_.end()) {
                item = std::move(it->second);
                bound_.erase(it);
            } else {
                item = acquire();
                needsBind = true;
            }
            if (item) {
                if (needsBind && UpdateItem) UpdateItem(i, item);
                item->Render({row.X + pad, row.Y + pad / 2, std::max(0.0f, width - 2 * pad), rowHeight - pad});
            }
            shown[i] = item;
            if (i + 1 < count) {
                drawList->AddRectFilled(ImVec2(row.X + pad, row.Y + rowHeight - 1),
                                        ImVec2(row.X + width - pad, row.Y + rowHeight), theme::SeparatorColor());
            }
            if (clicked) {
                detail::Defer([self = std::static_pointer_cast<List>(shared_from_this()), i] { self->Select(i); });
            }
            ImGui::SetCursorScreenPos(at);
            ImGui::Dummy(ImVec2(width, rowHeight));
        }
    }
    clipper.End();
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::PopID();

    // Rows that left the screen give their widgets back for reuse.
    for (auto& [id, item] : bound_) {
        if (item) pool_.push_back(std::move(item));
    }
    bound_.clear();
    for (auto& [id, item] : shown) {
        if (item) bound_[id] = std::move(item);
    }
}

std::shared_ptr<List> NewList(std::function<int()> length, std::function<WidgetPtr()> createItem,
                              std::function<void(int, const WidgetPtr&)> updateItem) {
    auto list = std::make_shared<List>();
    list->Length = std::move(length);
    list->CreateItem = std::move(createItem);
    list->UpdateItem = std::move(updateItem);
    return list;
}

}  // namespace toolkit
