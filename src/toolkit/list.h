// A list driven by callbacks and virtualised: it asks for the number of rows, makes row
// widgets only for the rows on screen, and hands them to other rows as the list scrolls or
// is refreshed (UpdateItem binds a row widget to a row index).
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "toolkit/rows.h"
#include "toolkit/widget.h"

namespace toolkit {

class List : public Widget {
public:
    List() = default;

    std::function<int()> Length;
    std::function<WidgetPtr()> CreateItem;
    std::function<void(int id, const WidgetPtr& item)> UpdateItem;
    std::function<void(int id)> OnSelected;
    std::function<void(int id)> OnUnselected;
    // What a reader names row `id` by (its hit's text); rows have no name without it.
    std::function<std::string(int id)> ItemName;
    // A key pressed while the list has the keyboard focus and row `id` is selected (Enter,
    // a Control shortcut); true when it was used.
    std::function<bool(int id, int key, int modifiers)> OnRowKey;

    // Rebinds every row on screen in the next frame (row count and contents may have changed).
    void Refresh() override;

    // Selects row `id` and scrolls it into view unless `scroll` is false.
    void Select(int id, bool scroll = true);
    void Unselect(int id);
    void UnselectAll();
    int SelectedRow() const { return selected_; }  // -1 when none
    void ScrollTo(int id);
    void ScrollToTop();
    void ScrollToBottom();

    // Row widgets made so far (they are reused, so this stays near the rows on screen).
    int CreatedItems() const { return created_; }
    // The rows bound to a widget in the last frame, ascending.
    std::vector<int> BoundRows() const;
    // The widget that showed row `id` in the last frame; null when it was not on screen.
    WidgetPtr ItemAt(int id) const { return rows_.Bound(id); }

    Size MinSize() override;
    void Draw(const Rect& area) override;
    // Selects row `part`.
    bool Activate(int part) override;
    // Up/Down, Home/End, Page Up/Down move the selection; other keys go to OnRowKey.
    bool NavigateKey(int key, int modifiers) override;

private:
    float itemHeight();

    detail::RowWidgets<int> rows_;
    WidgetPtr template_;
    std::atomic<bool> stale_{false};  // Refresh may come from any thread
    int created_ = 0;
    int selected_ = -1;
    int pageRows_ = 10;  // rows on screen in the last frame, for Page Up/Down
    detail::RowScroll scroll_;
};

std::shared_ptr<List> NewList(std::function<int()> length, std::function<WidgetPtr()> createItem,
                              std::function<void(int, const WidgetPtr&)> updateItem);

}  // namespace toolkit
