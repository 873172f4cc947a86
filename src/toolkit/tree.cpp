/*
 * Turns a hierarchy known only through callbacks into a flat list of rows, in the order they
 * appear, and hands that list to the row drawing code. A change to the structure or to the set of
 * open branches only marks the list as outdated; the next Draw, key press or row query walks the
 * callbacks again. Clicks and keys both end in Select, OpenBranch and CloseBranch, but clicks
 * found while drawing are deferred until the rows are no longer in use. A row index is a position
 * in the latest list, so it shifts when a branch above it opens or closes.
 */
#include "toolkit/tree.h"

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
namespace {
float indentStep() { return 16 * theme::Scale(); }
float arrowWidth() { return 20 * theme::Scale(); }
}  // namespace

void Tree::Refresh() {
    stale_ = true;  // the structure is asked again in the next frame
    RequestRedraw();
}

void Tree::OpenBranch(const UID& uid) {
    // A branch that is open already stops here, so OnBranchOpened runs once per real change. The
    // callback comes last and sees the branch as open.
    if (!open_.insert(uid).second) return;
    flatDirty_ = true;
    RequestRedraw();
    if (OnBranchOpened) OnBranchOpened(uid);
}

void Tree::CloseBranch(const UID& uid) {
    if (open_.erase(uid) == 0) return;
    flatDirty_ = true;
    RequestRedraw();
    if (OnBranchClosed) OnBranchClosed(uid);
}

void Tree::ToggleBranch(const UID& uid) {
    if (IsBranchOpen(uid)) CloseBranch(uid);
    else OpenBranch(uid);
}

bool Tree::IsBranchOpen(const UID& uid) const { return open_.count(uid) > 0; }

void Tree::OpenAllBranches() {
    // The list is built at once, since it is walk that finds the branches and adds them to open_.
    // This asks the callbacks for the whole tree and runs no OnBranchOpened. With the flag cleared
    // again, later walks follow open_ alone.
    openAll_ = true;
    flatten();
    openAll_ = false;
    RequestRedraw();
}

void Tree::CloseAllBranches() {
    open_.clear();
    flatDirty_ = true;
    RequestRedraw();
}

void Tree::Select(const UID& uid) {
    if (hasSelection_ && selected_ == uid) return;
    const bool had = hasSelection_;
    // A copy, because selected_ is overwritten before OnUnselected is told the old identifier.
    const UID previous = selected_;
    selected_ = uid;
    hasSelection_ = true;
    RequestRedraw();
    if (had && OnUnselected) OnUnselected(previous);
    if (OnSelected) OnSelected(uid);
    ScrollTo(uid);
}

void Tree::Unselect(const UID& uid) {
    if (!hasSelection_ || selected_ != uid) return;
    hasSelection_ = false;
    selected_.clear();
    RequestRedraw();
    if (OnUnselected) OnUnselected(uid);
}

void Tree::UnselectAll() {
    if (hasSelection_) Unselect(selected_);
}

void Tree::ScrollTo(const UID& uid) {
    // Only noted here: the row's index is not known until Draw has an up-to-date list. A later
    // request replaces an earlier one.
    scrollTo_ = uid;
    pendingScrollTo_ = true;
    RequestRedraw();
}

void Tree::ScrollToTop() {
    // Drops a pending ScrollTo, which Draw would otherwise resolve later and put in place of this
    // request.
    pendingScrollTo_ = false;
    scroll_ = {detail::RowScroll::Kind::Top};
    RequestRedraw();
}

void Tree::ScrollToBottom() {
    pendingScrollTo_ = false;
    scroll_ = {detail::RowScroll::Kind::Bottom};
    RequestRedraw();
}

void Tree::walk(const UID& parent, int depth, std::vector<Row>& out, std::set<UID>& seen, bool openAll) {
    if (!ChildUIDs) return;
    for (const UID& uid : ChildUIDs(parent)) {
        const bool branch = IsBranch && IsBranch(uid);
        // The row is added before its children, so a parent stands directly above its subtree.
        out.push_back({uid, depth, branch});
        // A node listed under itself (or twice on one path) would never end.
        if (branch && (openAll || open_.count(uid)) && seen.insert(uid).second) {
            if (openAll) open_.insert(uid);
            walk(uid, depth + 1, out, seen, openAll);
            // Only the path from the root is remembered, so one branch may be listed and expanded
            // under two different parents, while a branch below itself is listed but not entered
            // again.
            seen.erase(uid);
        }
    }
}

void Tree::flatten() {
    std::vector<Row> rows;
    // The root's identifier is on the path from the start, so a child named "" cannot restart the
    // whole tree.
    std::set<UID> seen{UID()};
    walk(UID(), 0, rows, seen, openAll_);
    rows_ = std::move(rows);
    flatDirty_ = false;
}

std::vector<Tree::UID> Tree::VisibleRows() {
    // stale_ is left set here: the rows become current, but the next Draw still has to rebind the
    // node widgets.
    if (flatDirty_ || stale_) flatten();
    std::vector<UID> uids;
    for (const auto& row : rows_) uids.push_back(row.uid);
    return uids;
}

// One height serves every row. A sample node can raise it above the themed height; without a
// sample the themed height stands.
float Tree::rowHeight() {
    float height = theme::WidgetHeight() - 4 * theme::Scale();
    if (auto sample = widgets_.Sample()) height = std::max(height, sample->MinSize().Height);
    return height;
}

// Narrower than this, a tree shows little more than its arrows: a sidebar keeps this width.
Size Tree::MinSize() { return {150 * theme::Scale(), rowHeight()}; }

void Tree::Draw(const Rect& area) {
    // Cleared before the callbacks are asked, so a Refresh arriving from another thread during the
    // walk is kept for the next frame.
    const bool rebind = stale_.exchange(false);
    if (rebind || flatDirty_) flatten();
    const float height = rowHeight();
    const float pad = 4 * theme::Scale();
    const int count = static_cast<int>(rows_.size());

    int selectedRow = -1;
    for (int i = 0; hasSelection_ && i < count; ++i) {
        if (rows_[i].uid == selected_) selectedRow = i;
    }
    // The first row with the identifier wins. A node inside a closed branch has no row, and the
    // request is then dropped, not kept until the branch opens.
    if (pendingScrollTo_) {
        for (int i = 0; i < count; ++i) {
            if (rows_[i].uid != scrollTo_) continue;
            scroll_ = {detail::RowScroll::Kind::ToRow, i};
            break;
        }
        pendingScrollTo_ = false;
    }
    auto self = std::static_pointer_cast<Tree>(shared_from_this());
    const auto create = [this](int branch) -> WidgetPtr {
        if (!CreateNode) return nullptr;
        ++created_;
        return CreateNode(branch != 0);
    };

    // A page is one row less than fits, so a row of context stays in view: an area of 300 with
    // rows of 30 moves by 9. It is at least 1, so the page keys still move in a tiny area.
    pageRows_ = std::max(1, static_cast<int>(area.Height / height) - 1);
    detail::RecordHit(this, "tree", "", area, !Disabled());
    detail::RowViewStyle style{selectedRow, 4 * theme::Scale(), false, "tree-item",
                               [this](int i) { return NodeName ? NodeName(rows_[i].uid) : rows_[i].uid; }};
    detail::DrawRows(this, area, count, height, scroll_, style, nullptr, [&](const detail::VisibleRow& visible) {
        const Row& row = rows_[visible.index];
        if (widgets_.WasShown(row.uid)) return;  // listed twice on screen: drawn once
        const Rect& rowArea = visible.area;
        ImDrawList* list = ImGui::GetWindowDrawList();
        // At scale 1 a node at depth 2 has its arrow at 4 + 2 * 16 = 36 and its label at 36 + 20 =
        // 56. A leaf leaves the arrow's room empty, so siblings line up.
        const float indent = pad + static_cast<float>(row.depth) * indentStep();
        bool toggled = false;
        if (row.branch) {
            const Rect arrow{rowArea.X + indent, rowArea.Y, arrowWidth(), height};
            // Every arrow uses the same name, so the row index is what keeps their ImGui
            // identifiers apart.
            ImGui::PushID(visible.index);
            toggled = detail::ClickArea("arrow", arrow);
            ImGui::PopID();
            const bool isOpen = open_.count(row.uid) > 0;
            const float size = 5 * theme::Scale();
            const ImVec2 c(arrow.X + arrow.Width / 2, arrow.Y + arrow.Height / 2);
            if (isOpen) {
                list->AddTriangleFilled(ImVec2(c.x - size, c.y - size / 2), ImVec2(c.x + size, c.y - size / 2),
                                        ImVec2(c.x, c.y + size / 2 + 1), theme::PlaceholderColor());
            } else {
                list->AddTriangleFilled(ImVec2(c.x - size / 2, c.y - size), ImVec2(c.x - size / 2, c.y + size),
                                        ImVec2(c.x + size / 2 + 1, c.y), theme::PlaceholderColor());
            }
            // Named for what it does: the node's own name belongs to its label, which selects.
            if (Hit* hit =
                    detail::RecordHit(this, "tree-arrow", (isOpen ? "Collapse " : "Expand ") + row.uid, arrow, true)) {
                hit->Part = visible.index;
                hit->Checked = isOpen;
            }
        }

        bool fresh = false;
        WidgetPtr node = widgets_.Take(row.uid, row.branch ? 1 : 0, create, fresh);
        if (node) {
            // A node kept from an earlier frame is not bound again, which is why changed data
            // shows only after Refresh.
            if ((fresh || rebind) && UpdateNode) UpdateNode(row.uid, row.branch, node);
            const float left = indent + arrowWidth();
            node->Render({rowArea.X + left, rowArea.Y, std::max(0.0f, rowArea.Width - left), height});
        }
        widgets_.Shown(row.uid, row.branch ? 1 : 0, std::move(node));

        // The arrow lies inside the row, so it is asked first: a click on it toggles the branch
        // without selecting. Both actions wait because they change state the row loop is reading;
        // the captured pointer keeps the tree alive and the identifier is copied out of the row.
        if (toggled) {
            detail::Defer([self, uid = row.uid] { self->ToggleBranch(uid); });
        } else if (visible.clicked) {
            detail::Defer([self, uid = row.uid] { self->Select(uid); });
        }
    });
    widgets_.EndFrame();
}

bool Tree::Activate(int part) {
    if (Disabled() || part < 0 || part >= static_cast<int>(rows_.size())) return false;
    Select(rows_[part].uid);
    return true;
}

bool Tree::NavigateKey(int key, int modifiers) {
    if (Disabled() || modifiers != ModNone) return false;
    // Keys may arrive between a change and the next Draw, and the moves below index into rows_.
    if (flatDirty_ || stale_) flatten();
    const int count = static_cast<int>(rows_.size());
    int current = -1;
    for (int i = 0; hasSelection_ && i < count; ++i) {
        if (rows_[i].uid == selected_) current = i;
    }
    int next = current;
    switch (key) {
        case keys::Right:
            if (current < 0 || !rows_[current].branch) return true;
            if (!IsBranchOpen(rows_[current].uid)) {
                OpenBranch(rows_[current].uid);
                return true;
            }
            // In this order a first child is the very next row and one level deeper. An open
            // branch without children keeps the selection where it is.
            next = current + 1 < count && rows_[current + 1].depth > rows_[current].depth ? current + 1 : current;
            break;
        case keys::Left:
            if (current < 0) return true;
            if (rows_[current].branch && IsBranchOpen(rows_[current].uid)) {
                CloseBranch(rows_[current].uid);
                return true;
            }
            // The parent is the nearest row above with a smaller depth: with depths 0, 1, 2, 2 and
            // the last row selected, the search passes row 2 and stops at row 1.
            for (int i = current - 1; i >= 0; --i) {
                if (rows_[i].depth < rows_[current].depth) {
                    next = i;
                    break;
                }
            }
            break;
        default:
            if (!detail::IsRowMoveKey(key)) return false;
            next = detail::MovedRow(key, current, count, pageRows_).value_or(current);
            break;
    }
    if (count == 0) return true;
    // Without a selection next may still be -1, which becomes the first row.
    next = std::clamp(next, 0, count - 1);
    Select(rows_[next].uid);
    // Select returns early for a row that is selected already, so the scroll is asked for here
    // too: a key at the end of the list still brings the selection into view.
    ScrollTo(rows_[next].uid);
    return true;
}

std::shared_ptr<Tree> NewTree() { return std::make_shared<Tree>(); }

}  // namespace toolkit
