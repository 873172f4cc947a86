// Virtualised rows, shared by List and Tree: rows of one height in a scrolled child region,
// drawn through ImGuiListClipper so that only the rows on screen cost anything, with their
// background (selection, hover) from the theme, and the row widgets reused as rows scroll.
// Internal to the toolkit; user-interface thread only.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/widget.h"

namespace toolkit::detail {

// A scroll asked for by the program, applied in the row view's next frame.
struct RowScroll {
    enum class Kind { None, ToRow, Top, Bottom };
    Kind kind = Kind::None;
    int row = 0;
};

struct VisibleRow {
    int index = 0;
    Rect area;
    bool clicked = false;
};

struct RowViewStyle {
    int selected = -1;                   // index of the selected row, -1 for none
    float rounding = 0;                  // of the row background
    bool separators = false;             // a line between rows
    const char* itemKind = "list-item";  // the hit each row records
    // The text of a row's hit (what a reader names the row by); empty when not set.
    std::function<std::string(int index)> itemText;
};

// Draws the rows of `area` that are on screen. First applies (and clears) `scroll`, then
// tells `prepare` which rows will be visible (first and last index, either may be out of
// range), then calls `drawRow` for each visible row once its background is drawn, with the
// row's hit recorded first and every hit of the row marked as drawn by `owner`'s row (see
// Hit::Container). `owner` also makes the region's ImGui identifier unique.
void DrawRows(Widget* owner, const Rect& area, int count, float rowHeight, RowScroll& scroll, const RowViewStyle& style,
              const std::function<void(int first, int last)>& prepare,
              const std::function<void(const VisibleRow&)>& drawRow);

// The widgets of the rows on screen. A row keeps the widget that showed it in the last frame
// (when of the same kind); another row takes a free widget of its kind, or a new one.
template <class Key>
class RowWidgets {
public:
    // The widget for `key`; `fresh` is set when it showed another row (or none) before and so
    // must be bound to this one.
    WidgetPtr Take(const Key& key, int kind, const std::function<WidgetPtr(int kind)>& create, bool& fresh) {
        if (auto it = bound_.find(key); it != bound_.end() && it->second.first == kind) {
            WidgetPtr widget = std::move(it->second.second);
            bound_.erase(it);
            fresh = false;
            return widget;
        }
        fresh = true;
        auto& pool = pool_[kind ? 1 : 0];
        if (!pool.empty()) {
            WidgetPtr widget = std::move(pool.back());
            pool.pop_back();
            return widget;
        }
        return create ? create(kind) : nullptr;
    }
    // Records that `widget` showed `key` in this frame.
    void Shown(const Key& key, int kind, WidgetPtr widget) { shown_[key] = {kind, std::move(widget)}; }
    bool WasShown(const Key& key) const { return shown_.count(key) > 0; }
    // Gives the widgets of last frame's rows for which `leaving(key)` holds back to the pools,
    // so that rows coming on screen reuse them instead of making more.
    template <class Predicate>
    void Release(Predicate leaving) {
        for (auto it = bound_.begin(); it != bound_.end();) {
            if (leaving(it->first)) {
                give(std::move(it->second));
                it = bound_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Ends the frame: rows not shown give their widgets back; the rows shown keep theirs.
    void EndFrame() {
        for (auto& [key, entry] : bound_) give(std::move(entry));
        bound_.clear();
        for (auto& [key, entry] : shown_) {
            if (entry.second) bound_[key] = std::move(entry);
        }
        shown_.clear();
    }
    // A widget to measure the row height by: a bound one, else a free one of `kind`.
    WidgetPtr Sample(int kind = 0) const {
        if (!bound_.empty()) return bound_.begin()->second.second;
        const auto& pool = pool_[kind ? 1 : 0];
        return pool.empty() ? nullptr : pool.back();
    }
    // The widget that showed `key` in the last frame; null when it was not on screen.
    WidgetPtr Bound(const Key& key) const {
        auto it = bound_.find(key);
        return it == bound_.end() ? nullptr : it->second.second;
    }
    std::vector<Key> BoundKeys() const {
        std::vector<Key> keys;
        for (const auto& [key, entry] : bound_) keys.push_back(key);
        return keys;
    }

private:
    void give(std::pair<int, WidgetPtr> entry) {
        if (entry.second) pool_[entry.first ? 1 : 0].push_back(std::move(entry.second));
    }

    std::map<Key, std::pair<int, WidgetPtr>> bound_;  // last frame: key -> (kind, widget)
    std::map<Key, std::pair<int, WidgetPtr>> shown_;  // this frame
    std::vector<WidgetPtr> pool_[2];                  // free widgets by kind
};

}  // namespace toolkit::detail
