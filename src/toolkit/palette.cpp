/*
 * Shows a search field with the matching rows below it and turns keys and clicks into a choice.
 * Draw keeps a fixed order: the field renders, changed text refills rows_ from the source, key
 * presses act on those fresh rows, and then the rows are painted. Choices pass through
 * detail::Defer with a weak pointer, so the chosen handler runs outside Draw and only if the
 * palette still exists. selected_ indexes rows_ and goes back to 0 with each query.
 */
#include "toolkit/palette.h"

#include <imgui.h>

#include <algorithm>
#include <utility>

#include "toolkit/draw_util.h"
#include "toolkit/fonts.h"
#include "toolkit/frame.h"
#include "toolkit/keys.h"
#include "toolkit/mainthread.h"
#include "toolkit/theme.h"

namespace toolkit {

namespace {

const TextStyle kTitle{true, 0};
const TextStyle kDetail{false, 12};

}  // namespace

Palette::Palette(Source source, Chosen onChosen)
    : source_(std::move(source)), onChosen_(std::move(onChosen)), input_(NewEntry()) {}

void Palette::MoveSelection(int delta) {
    // With no rows, `last` below would be -1 and the clamp range would be invalid.
    if (rows_.empty()) return;
    const auto last = static_cast<long>(rows_.size()) - 1;
    // The sum is signed so that going up from row 0 gives -1 and clamps to 0 instead of wrapping
    // round. With 3 rows, row 2 plus 1 is 3, clamped back to 2.
    selected_ = static_cast<size_t>(std::clamp(static_cast<long>(selected_) + delta, 0L, last));
    RequestRedraw();
}

void Palette::Choose(bool alternate) {
    if (rows_.empty() || !onChosen_) return;
    onChosen_(rows_[std::min(selected_, rows_.size() - 1)], alternate);
}

void Palette::query() {
    // The text is remembered here so that Draw can tell when the rows are out of date.
    queried_ = input_->Text();
    queriedOnce_ = true;
    rows_ = source_ ? source_(queried_, kMaxRows) : std::vector<Row>{};
    // A source may return more than it was asked for; the cut keeps the row count within what
    // MinSize reserves.
    if (rows_.size() > kMaxRows) rows_.resize(kMaxRows);
    selected_ = 0;
}

float Palette::rowHeight() const {
    return fonts::LineHeight(kTitle) + fonts::LineHeight(kDetail) + 2 * theme::InnerPadding();
}

Size Palette::MinSize() {
    const float s = theme::Scale();
    // Room for all kMaxRows rows is reserved whatever matches, so the minimum size does not change
    // while the user types.
    return {480 * s, theme::WidgetHeight() + theme::Padding() + static_cast<float>(kMaxRows) * rowHeight()};
}

void Palette::Draw(const Rect& area) {
    const float pad = theme::InnerPadding();
    input_->Render({area.X, area.Y, area.Width, theme::WidgetHeight()});
    // The rows follow the text in the frame that changed it.
    if (!queriedOnce_ || input_->Text() != queried_) query();

    const detail::FrameContext* frame = detail::CurrentFrame();
    const bool reachable = !frame || !frame->blocked;
    if (reachable && !rows_.empty()) {
        bool enter = false, alternate = false;
        for (const auto& [key, modifiers] : frame ? frame->presses : std::vector<std::pair<int, int>>{}) {
            if (key == keys::Down) MoveSelection(1);
            if (key == keys::Up) MoveSelection(-1);
            if (key == keys::Enter || key == keys::KeypadEnter) {
                enter = true;
                alternate = (modifiers & ModShift) != 0;
            } else if ((modifiers & ModControl) && onRowKey_) {
                // The row and handler are captured by value, since rows_ may be refilled before
                // this runs. Presses are handled in order, so a Down earlier in the same frame
                // already counts.
                detail::Defer(
                    [onKey = onRowKey_, row = rows_[selected_], key, modifiers] { onKey(row, key, modifiers); });
            }
        }
        // Enter only sets a flag in the loop, so two presses in one frame choose once.
        if (enter) {
            // Enter ends the field's edit; the palette keeps the keyboard while it is shown.
            if (frame && frame->window) frame->window->Focus(input_);
            std::weak_ptr<Widget> weak = weak_from_this();
            detail::Defer([weak, alternate] {
                if (auto self = std::static_pointer_cast<Palette>(weak.lock())) self->Choose(alternate);
            });
        }
    }

    ImGui::PushID(this);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float height = rowHeight();
    float y = area.Y + theme::WidgetHeight() + theme::Padding();
    // Stops at the first row that would not fit whole; the half unit absorbs rounding when the
    // area is exactly the minimum height.
    for (size_t i = 0; i < rows_.size() && y + height <= area.Y + area.Height + 0.5f; ++i, y += height) {
        const Rect row{area.X, y, area.Width, height};
        ImGui::PushID(static_cast<int>(i));
        bool hovered = false;
        const bool clicked = detail::ClickArea("row", row, &hovered);
        ImGui::PopID();
        if (i == selected_) {
            list->AddRectFilled(detail::MinOf(row), detail::MaxOf(row), theme::SelectionColor(), theme::CornerRadius());
        } else if (hovered) {
            list->AddRectFilled(detail::MinOf(row), detail::MaxOf(row), theme::RowHoverColor(), theme::CornerRadius());
        }
        const float width = area.Width - 2 * pad;
        detail::DrawText(list, {row.X + pad, row.Y + pad}, detail::FitText(rows_[i].Title, kTitle, width), kTitle,
                         theme::Foreground());
        detail::DrawText(list, {row.X + pad, row.Y + pad + fonts::LineHeight(kTitle)},
                         detail::FitText(rows_[i].Detail, kDetail, width), kDetail, theme::PlaceholderColor());
        detail::RecordHit(this, "palette-row", rows_[i].Title, row, true);
        if (clicked && reachable) {
            // Set before deferring, because Choose reads selected_ only when it runs.
            selected_ = i;
            std::weak_ptr<Widget> weak = weak_from_this();
            detail::Defer([weak] {
                if (auto self = std::static_pointer_cast<Palette>(weak.lock())) self->Choose(false);
            });
        }
    }
    ImGui::PopID();
}

std::shared_ptr<Palette> NewPalette(Palette::Source source, Palette::Chosen onChosen) {
    return std::make_shared<Palette>(std::move(source), std::move(onChosen));
}

DialogPtr ShowPalette(std::string title, const std::shared_ptr<Palette>& palette,
                      const std::shared_ptr<Window>& parent) {
    auto dialog = NewCustom(std::move(title), "Close", palette, parent);
    dialog->Show();
    if (parent) parent->Focus(palette->Input());
    return dialog;
}

}  // namespace toolkit
