// A tree driven by callbacks and virtualised like List: nodes are named by identifiers, the
// root is "", and node widgets exist only for the rows on screen.
#pragma once

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "toolkit/rows.h"
#include "toolkit/widget.h"

namespace toolkit {

class Tree : public Widget {
public:
    using UID = std::string;

    std::function<std::vector<UID>(const UID& parent)> ChildUIDs;
    std::function<bool(const UID& uid)> IsBranch;
    std::function<WidgetPtr(bool branch)> CreateNode;
    std::function<void(const UID& uid, bool branch, const WidgetPtr& node)> UpdateNode;
    std::function<void(const UID& uid)> OnSelected;
    std::function<void(const UID& uid)> OnUnselected;
    std::function<void(const UID& uid)> OnBranchOpened;
    std::function<void(const UID& uid)> OnBranchClosed;
    // What a reader names a node by; the identifier when not set.
    std::function<std::string(const UID& uid)> NodeName;

    // Asks the callbacks again for the structure and rebinds every node on screen.
    void Refresh() override;

    void OpenBranch(const UID& uid);
    void CloseBranch(const UID& uid);
    void ToggleBranch(const UID& uid);
    bool IsBranchOpen(const UID& uid) const;
    void OpenAllBranches();
    void CloseAllBranches();

    // Selects `uid` and runs OnSelected (nothing happens when it is selected already).
    void Select(const UID& uid);
    void Unselect(const UID& uid);
    void UnselectAll();
    const UID& Selected() const { return selected_; }
    bool HasSelection() const { return hasSelection_; }

    void ScrollTo(const UID& uid);
    void ScrollToTop();
    void ScrollToBottom();

    // Node widgets made so far.
    int CreatedNodes() const { return created_; }
    // The identifiers of the rows as shown (open branches expanded), top to bottom.
    std::vector<UID> VisibleRows();

    Size MinSize() override;
    void Draw(const Rect& area) override;
    // Selects visible row `part`.
    bool Activate(int part) override;
    // Up/Down, Home/End, Page Up/Down move the selection through the visible rows; Right opens
    // the selected branch (or goes to its first child), Left closes it (or goes to the parent).
    bool NavigateKey(int key, int modifiers) override;
    // Whether visible row `row` is a branch, and the node it shows (last frame's rows).
    bool RowIsBranch(int row) const { return row >= 0 && row < static_cast<int>(rows_.size()) && rows_[row].branch; }
    UID RowNode(int row) const { return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[row].uid : UID(); }
    // Rows shown (open branches expanded), and the row showing `uid` (-1 when none).
    int RowCount() {
        if (flatDirty_ || stale_) flatten();
        return static_cast<int>(rows_.size());
    }
    int RowOf(const UID& uid) const {
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i].uid == uid) return static_cast<int>(i);
        }
        return -1;
    }
    int RowDepth(int row) const { return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[row].depth : 0; }

private:
    struct Row {
        UID uid;
        int depth;
        bool branch;
    };
    void flatten();
    void walk(const UID& parent, int depth, std::vector<Row>& out, std::set<UID>& seen, bool openAll);
    float rowHeight();

    std::set<UID> open_;
    bool openAll_ = false;
    std::vector<Row> rows_;
    bool flatDirty_ = true;
    std::atomic<bool> stale_{false};   // Refresh may come from any thread
    detail::RowWidgets<UID> widgets_;  // kind 0 leaf, 1 branch
    int created_ = 0;
    UID selected_;
    bool hasSelection_ = false;
    UID scrollTo_;
    bool pendingScrollTo_ = false;  // scroll to scrollTo_ once the rows are known
    detail::RowScroll scroll_;
    int pageRows_ = 10;
};

std::shared_ptr<Tree> NewTree();

}  // namespace toolkit
