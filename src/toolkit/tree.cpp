#include "toolkit/tree.h"

#include <imgui.h>

#include <algorithm>

#include "toolkit/draw_util.h"
#include "toolkit/frame.h"
#include "toolkit/mainthread.h"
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
    scrollTo_ = uid;
    scrollMode_ = 1;
    RequestRedraw();
}

void Tree::ScrollToTop() {
    scrollMode_ = 2;
    RequestRedraw();
}

void Tree::ScrollToBottom() {
    scrollMode_ = 3;
    RequestRedraw();
}

void Tree::walk(const UID& parent, int depth, std::vector<Row>& out, std::set<UID>& seen, bool openAll) {
    if (!ChildUIDs) return;
    for (const UID& uid : ChildUIDs(parent)) {
        const bool branch = IsBranch && IsBranch(uid);
        out.push_back({uid, depth, branch});
        // A node listed under itself (or twice on one path) would never end.
        if (branch && (openAll || open_.count(uid)) && seen.insert(uid).second) {
            if (openAll) open_.insert(uid);
            walk(uid, depth + 1, out, seen, openAll);
            seen.erase(uid);
        }
    }
}

void Tree::flatten() {
    std::vector<Row> rows;
    std::set<UID> seen{UID()};
    walk(UID(), 0, rows, seen, openAll_);
    rows_ = std::move(rows);
    flatDirty_ = false;
}

std::vector<Tree::UID> Tree::VisibleRows() {
    if (flatDirty_ || stale_) flatten();
    std::vector<UID> uids;
    for (const auto& row : rows_) uids.push_back(row.uid);
    return uids;
}

WidgetPtr Tree::acquire(bool branch) {
    auto& pool = pool_[branch ? 1 : 0];
    if (!pool.empty()) {
        WidgetPtr node = std::move(pool.back());
        pool.pop_back();
        return node;
    }
    if (!CreateNode) return nullptr;
    ++created_;
    return CreateNode(branch);
}

float Tree::rowHeight() {
    float height = theme::WidgetHeight() - 4 * theme::Scale();
    if (!bound_.empty()) {
        height = std::max(height, bound_.begin()->second.second->MinSize().Height);
    } else if (!pool_[0].empty()) {
        height = std::max(height, pool_[0].back()->MinSize().Height);
    }
    return height;
}

Size Tree::MinSize() {
    return {100 * theme::Scale(), rowHeight()};
}

void Tree::Draw(const Rect& area) {
    const bool rebind = stale_.exchange(false);
    if (rebind || flatDirty_) flatten();
    const float height = rowHeight();
    const float pad = 4 * theme::Scale();
    const int count = static_cast<int>(rows_.size());

    ImGui::PushID(this);
    ImGui::SetCursorScreenPos(detail::MinOf(area));
    ImGui::BeginChild("tree", detail::ToImVec(area.GetSize()), false, ImGuiWindowFlags_NoSavedSettings);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    const float width = ImGui::GetContentRegionAvail().x;
    ImDrawList* list = ImGui::GetWindowDrawList();

    if (scrollMode_ == 1) {
        for (int i = 0; i < count; ++i) {
            if (rows_[i].uid != scrollTo_) continue;
            const float top = i * height;
            if (top < ImGui::GetScrollY()) ImGui::SetScrollY(top);
            else if (top + height > ImGui::GetScrollY() + ImGui::GetWindowHeight())
                ImGui::SetScrollY(top + height - ImGui::GetWindowHeight());
            break;
        }
    } else if (scrollMode_ == 2) {
        ImGui::SetScrollY(0);
    } else if (scrollMode_ == 3) {
        ImGui::SetScrollY(count * height);
    }
    scrollMode_ = 0;

    std::map<UID, std::pair<bool, WidgetPtr>> shown;
    ImGuiListClipper clipper;
    clipper.Begin(count, height);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const Row row = rows_[i];
            if (shown.count(row.uid)) continue;
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const Rect rowArea{at.x, at.y, width, height};
            ImGui::PushID(i);
            bool hovered = false;
            const bool clicked = detail::ClickArea("row", rowArea, &hovered, true);
            const bool selected = hasSelection_ && row.uid == selected_;
            if (selected) {
                list->AddRectFilled(detail::MinOf(rowArea), detail::MaxOf(rowArea), theme::SelectionColor(), 4 * theme::Scale());
            } else if (hovered) {
                list->AddRectFilled(detail::MinOf(rowArea), detail::MaxOf(rowArea), IM_COL32(255, 255, 255, 12),
                                    4 * theme::Scale());
            }
            const float indent = pad + row.depth * indentStep();
            bool toggled = false;
            if (row.branch) {
                const Rect arrow{at.x + indent, at.y, arrowWidth(), height};
                toggled = detail::ClickArea("arrow", arrow);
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
                detail::RecordHit(this, "tree-arrow", row.uid, arrow, true);
            }
            ImGui::PopID();

            WidgetPtr node;
            bool needsBind = rebind;
            if (auto it = bound_.find(row.uid); it != bound_.end() && it->second.first == row.branch) {
                node = std::move(it->second.second);
                bound_.erase(it);
            } else {
                node = acquire(row.branch);
                needsBind = true;
            }
            if (node) {
                if (needsBind && UpdateNode) UpdateNode(row.uid, row.branch, node);
                const float left = indent + arrowWidth();
                node->Render({at.x + left, at.y, std::max(0.0f, width - left), height});
            }
            shown[row.uid] = {row.branch, node};

            auto self = std::static_pointer_cast<Tree>(shared_from_this());
            if (toggled) {
                detail::Defer([self, uid = row.uid] { self->ToggleBranch(uid); });
            } else if (clicked) {
                detail::Defer([self, uid = row.uid] { self->Select(uid); });
            }
            ImGui::SetCursorScreenPos(at);
            ImGui::Dummy(ImVec2(width, height));
        }
    }
    clipper.End();
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::PopID();

    for (auto& [uid, entry] : bound_) {
        if (entry.second) pool_[entry.first ? 1 : 0].push_back(std::move(entry.second));
    }
    bound_.clear();
    for (auto& [uid, entry] : shown) {
        if (entry.second) bound_[uid] = std::move(entry);
    }
}

std::shared_ptr<Tree> NewTree() { return std::make_shared<Tree>(); }

}  // namespace toolkit
