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

    // Rebinds every row on screen in the next frame (row count and contents may have changed).
    void Refresh() override;

    void Select(int id);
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

    Size MinSize() override;
    void Draw(const Rect& area) override;

private:
    float itemHeight();

    detail::RowWidgets<int> rows_;
    WidgetPtr template_;
    std::atomic<bool> stale_{false};  // Refresh may come from any thread
    int created_ = 0;
    int selected_ = -1;
    detail::RowScroll scroll_;
};

std::shared_ptr<List> NewList(std::function<int()> length, std::function<WidgetPtr()> createItem,
                              std::function<void(int, const WidgetPtr&)> updateItem);

}  // namespace toolkit
