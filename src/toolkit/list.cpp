/*
 * Binds row widgets to indices while drawing and keeps a single selected index. Draw takes the
 * count from Length and one row height from a sample widget; DrawRows then calls back with the
 * rows to show, and each gets a widget from rows_, is bound by UpdateItem if needed, and is
 * rendered. Clicks, Activate and the movement keys all end in Select, which leaves a scroll
 * request in scroll_ for the next Draw.
 */
#include "toolkit/list.h"

#include <imgui.h>

#include <algorithm>

#include "toolkit/draw_util.h"
#include "toolkit/frame.h"
#include "toolkit/keys.h"
#include "toolkit/window.h"
#include "toolkit/mainthread.h"
#include "toolkit/rows.h"
#include "toolkit/theme.h"

namespace toolkit {

void List::Refresh() {
    stale_ = true;
    RequestRedraw();
    NoteChanged();
}

void List::Select(int id, bool scroll) {
    if (id == selected_) return;
    const int previous = selected_;
    // Stored before the callbacks run, so they read the new row from SelectedRow, and selecting
    // the same row again from inside one returns at once.
    selected_ = id;
    if (previous >= 0 && OnUnselected) OnUnselected(previous);
    if (OnSelected) OnSelected(id);
    if (scroll) ScrollTo(id);
    RequestRedraw();
}

void List::Unselect(int id) {
    // The test for a negative id matters to UnselectAll: with nothing selected it passes -1, which
    // equals selected_ and would be reported as an unselected row.
    if (id != selected_ || id < 0) return;
    selected_ = -1;
    if (OnUnselected) OnUnselected(id);
    RequestRedraw();
}

void List::UnselectAll() { Unselect(selected_); }

void List::ScrollTo(int id) {
    scroll_ = {detail::RowScroll::Kind::ToRow, id};
    RequestRedraw();
}

void List::ScrollToTop() {
    scroll_ = {detail::RowScroll::Kind::Top};
    RequestRedraw();
}

void List::ScrollToBottom() {
    scroll_ = {detail::RowScroll::Kind::Bottom};
    RequestRedraw();
}

std::vector<int> List::BoundRows() const { return rows_.BoundKeys(); }

// One sample stands for the height of all rows. If no row widget exists yet, one is made here and
// kept in template_ for Draw to use.
float List::itemHeight() {
    if (auto sample = rows_.Sample()) return sample->MinSize().Height;
    if (!template_ && CreateItem) {
        template_ = CreateItem();
        ++created_;
    }
    return template_ ? template_->MinSize().Height : theme::WidgetHeight();
}

Size List::MinSize() {
    const float height = itemHeight();
    WidgetPtr sample = rows_.Sample();
    if (!sample) sample = template_;
    const float width = sample ? sample->MinSize().Width : 0;
    return {width + 2 * theme::Padding() + theme::ScrollbarSize(), height + theme::Padding()};
}

void List::Draw(const Rect& area) {
    const int count = Length ? std::max(0, Length()) : 0;
    const float pad = theme::Padding();
    const float rowHeight = itemHeight() + pad;
    // Taken before any row is bound, so a Refresh arriving from another thread during drawing sets
    // the flag again and is served by the next frame.
    const bool rebind = stale_.exchange(false);
    auto self = std::static_pointer_cast<List>(shared_from_this());
    // The row measured for the minimum size is the first one used.
    const auto create = [this](int) -> WidgetPtr {
        // The move leaves template_ null, so it is handed out once; it was counted in created_
        // when it was made.
        if (template_) return std::move(template_);
        if (!CreateItem) return nullptr;
        ++created_;
        return CreateItem();
    };

    // One row less than fits, so that a page step keeps a row of context: an area 400 high with
    // rows of 30 gives 13 - 1 = 12.
    pageRows_ = std::max(1, static_cast<int>(area.Height / rowHeight) - 1);
    detail::RecordHit(this, "list", "", area, !Disabled());
    detail::RowViewStyle style{selected_, 0, true};
    if (ItemName) style.itemText = ItemName;
    detail::DrawRows(
        this, area, count, rowHeight, scroll_, style,
        [&](int first, int last) { rows_.Release([&](int id) { return id < first || id > last || id >= count; }); },
        [&](const detail::VisibleRow& row) {
            bool fresh = false;
            WidgetPtr item = rows_.Take(row.index, 0, create, fresh);
            if (item) {
                if ((fresh || rebind) && UpdateItem) UpdateItem(row.index, item);
                item->Render({row.area.X + pad, row.area.Y + pad / 2, std::max(0.0f, row.area.Width - 2 * pad),
                              rowHeight - pad});
            }
            rows_.Shown(row.index, 0, std::move(item));
            // Select runs application callbacks, which could change the list in the middle of its
            // drawing, so it goes through Defer. `self` keeps the list alive until then.
            if (row.clicked) detail::Defer([self, i = row.index] { self->Select(i); });
        });
    rows_.EndFrame();
}

bool List::Activate(int part) {
    const int count = Length ? Length() : 0;
    if (Disabled() || part < 0 || part >= count) return false;
    Select(part);
    return true;
}

bool List::NavigateKey(int key, int modifiers) {
    const int count = Length ? Length() : 0;
    if (Disabled()) return false;
    if (modifiers == ModNone && detail::IsRowMoveKey(key)) {
        // With 20 rows, row 15 selected and a page of 12, Page Down gives 27, kept to 19. An empty
        // list gives no row, yet the key still counts as used.
        if (auto next = detail::MovedRow(key, selected_, count, pageRows_)) Select(*next);
        return true;
    }
    return selected_ >= 0 && selected_ < count && OnRowKey && OnRowKey(selected_, key, modifiers);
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
