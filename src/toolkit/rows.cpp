/*
 * Draws a scrolled region of equal-height rows in an ImGui child window. A pending scroll is
 * applied first, then prepare hears the range about to show, then the clipper yields the rows to
 * draw. For each row the click area comes first, since its hover result picks the background, and
 * the caller's content goes on top. Everything rests on a row taking exactly rowHeight, the factor
 * that converts between offsets and row indices.
 */
#include "toolkit/rows.h"

#include <imgui.h>

#include "toolkit/draw_util.h"
#include "toolkit/frame.h"
#include "toolkit/theme.h"

namespace toolkit::detail {

namespace {

// ImGui takes up a new offset when the window next begins, so the rows drawn in this call still
// use the old one. The request is cleared even when its row is out of range.
void applyScroll(RowScroll& scroll, int count, float rowHeight) {
    switch (scroll.kind) {
        case RowScroll::Kind::ToRow:
            if (scroll.row >= 0 && scroll.row < count) {
                // Scrolls the least that shows the whole row: with rows of 20, a view of 100 and
                // offset 0, row 7 spans 140 to 160, so the offset becomes 60.
                const float top = static_cast<float>(scroll.row) * rowHeight;
                const float visible = ImGui::GetWindowHeight();
                if (top < ImGui::GetScrollY()) ImGui::SetScrollY(top);
                else if (top + rowHeight > ImGui::GetScrollY() + visible) ImGui::SetScrollY(top + rowHeight - visible);
            }
            break;
        case RowScroll::Kind::Top:
            ImGui::SetScrollY(0);
            break;
        case RowScroll::Kind::Bottom:
            ImGui::SetScrollY(static_cast<float>(count) * rowHeight);
            break;
        case RowScroll::Kind::None:
            break;
    }
    scroll = {};
}

}  // namespace

void DrawRows(Widget* owner, const Rect& area, int count, float rowHeight, RowScroll& scroll, const RowViewStyle& style,
              const std::function<void(int first, int last)>& prepare,
              const std::function<void(const VisibleRow&)>& drawRow) {
    ImGui::PushID(owner);
    ImGui::SetCursorScreenPos(MinOf(area));
    ImGui::BeginChild("rows", ToImVec(area.GetSize()), false, ImGuiWindowFlags_NoSavedSettings);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    const float width = ImGui::GetContentRegionAvail().x;
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    {
        // Rows are most of what a frame draws, and what they draw sits on whole pixels.
        CrispSampling crisp(drawList);
        applyScroll(scroll, count, rowHeight);
        if (prepare) {
            // One spare row on each side: at offset 45 in a view of 100 with rows of 20, rows 2 to
            // 7 show and prepare gets 1 and 8.
            const float top = ImGui::GetScrollY();
            prepare(static_cast<int>(top / rowHeight) - 1,
                    static_cast<int>((top + ImGui::GetWindowHeight()) / rowHeight) + 1);
        }

        const float pad = theme::Padding();
        ImGuiListClipper clipper;
        clipper.Begin(count, rowHeight);
        int last = -1;  // the clipper may hand a row twice (its measuring step)
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                if (i <= last) continue;
                last = i;
                const ImVec2 at = ImGui::GetCursorScreenPos();
                const Rect row{at.x, at.y, width, rowHeight};
                ImGui::PushID(i);
                bool hovered = false;
                const bool clicked = ClickArea("row", row, &hovered, true);
                if (i == style.selected || hovered) {
                    FillRoundRect(drawList, MinOf(row), MaxOf(row),
                                  i == style.selected ? theme::SelectionColor() : theme::RowHoverColor(),
                                  style.rounding);
                }
                ImGui::PopID();
                {
                    RowScope scope(owner, i);
                    if (Hit* hit = RecordHit(owner, style.itemKind, style.itemText ? style.itemText(i) : std::string(),
                                             row, true)) {
                        hit->Checked = i == style.selected;
                    }
                    drawRow({i, row, clicked});
                }
                if (style.separators && i + 1 < count) {
                    drawList->AddRectFilled(ImVec2(row.X + pad, row.Y + rowHeight - 1),
                                            ImVec2(row.X + width - pad, row.Y + rowHeight), theme::SeparatorColor());
                }
                // drawRow may leave the cursor anywhere, so it returns to the row's corner and
                // advances by exactly one row, as the clipper expects.
                ImGui::SetCursorScreenPos(at);
                ImGui::Dummy(ImVec2(width, rowHeight));
            }
        }
        clipper.End();
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::PopID();
}

}  // namespace toolkit::detail
