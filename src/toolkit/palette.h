// A palette: a text field with the best rows for its text below it, shown as a small modal
// overlay of a window. Every change of the text asks the row source again, in the same frame;
// Up and Down move the selection, Enter chooses the selected row, Shift+Enter chooses it the
// other way (the caller says what that means), Control with a key may act on the selected row
// (SetRowKeys), a click chooses a row, Escape closes.
// Lifecycle: built -> shown by ShowPalette (the field has the keyboard) -> closed by Escape,
// "Close" or the caller (usually when a row is chosen). User-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/dialog.h"
#include "toolkit/entry.h"
#include "toolkit/widget.h"
#include "toolkit/window.h"

namespace toolkit {

// Control+K.
inline constexpr Shortcut ShortcutQuickOpen{75, ModControl};

class Palette : public Widget {
public:
    struct Row {
        std::string Title;
        std::string Detail;  // a second, quieter line
        std::string Key;     // the caller's name for the row; not shown
    };
    // The rows for a text, best first, at most `limit`.
    using Source = std::function<std::vector<Row>(const std::string& text, size_t limit)>;
    // A row was chosen; `alternate` for Shift+Enter.
    using Chosen = std::function<void(const Row& row, bool alternate)>;

    // Rows asked for at most; fewer show when the window is too small for them.
    static constexpr size_t kMaxRows = 8;

    Palette(Source source, Chosen onChosen);

    const std::shared_ptr<Entry>& Input() const { return input_; }
    const std::vector<Row>& Rows() const { return rows_; }
    // The selected row's index; 0 when there are no rows.
    size_t Selected() const { return selected_; }
    // Moves the selection by `delta` rows, staying on the rows.
    void MoveSelection(int delta);
    // Runs the chosen handler with the selected row (nothing without rows).
    void Choose(bool alternate);
    // Keys pressed with Control while a row is selected go to `onKey` too (after the frame), with
    // that row: the field has no use for most of them.
    using RowKey = std::function<void(const Row& row, int key, int modifiers)>;
    void SetRowKeys(RowKey onKey) { onRowKey_ = std::move(onKey); }

    Size MinSize() override;
    void Draw(const Rect& area) override;

private:
    void query();
    float rowHeight() const;

    Source source_;
    Chosen onChosen_;
    RowKey onRowKey_;
    std::shared_ptr<Entry> input_;
    std::string queried_;
    bool queriedOnce_ = false;
    std::vector<Row> rows_;
    size_t selected_ = 0;
};

std::shared_ptr<Palette> NewPalette(Palette::Source source, Palette::Chosen onChosen);

// Shows `palette` over `parent` as a dialog titled `title` with a "Close" button, and gives its
// field the keyboard.
DialogPtr ShowPalette(std::string title, const std::shared_ptr<Palette>& palette,
                      const std::shared_ptr<Window>& parent);

}  // namespace toolkit
