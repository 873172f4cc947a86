// Records pairing a widget group with the callback that rebuilds it. Code that changes the
// data behind a group calls the record's Redraw instead of patching widgets; the code that
// builds the group stores its rebuild function there. Used on the user-interface thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connections/filter.h"
#include "toolkit/container.h"
#include "toolkit/list.h"
#include "toolkit/tree.h"
#include "ui/data/options.h"

namespace ui {

struct ObjectConstructBase {
    // Rebuilds the content of the object holding this record; empty until its builder sets it.
    std::function<void()> Redraw;
};

// A container and its rebuild callback; it offers the container's operations, and Object()
// places it in a layout.
struct PanelConstruct {
    toolkit::ContainerPtr Container = toolkit::NewStack();
    ObjectConstructBase Base;

    toolkit::WidgetPtr Object() const { return Container; }
    void CallRedraw() const;

    void Add(toolkit::WidgetPtr object) const { Container->Add(std::move(object)); }
    void Remove(const toolkit::WidgetPtr& object) const { Container->Remove(object); }
    void RemoveAll() const { Container->RemoveAll(); }
    const std::vector<toolkit::WidgetPtr>& Objects() const { return Container->Objects(); }
    void Refresh() const { Container->Refresh(); }
    void Show() const { Container->Show(); }
    void Hide() const { Container->Hide(); }
    bool Visible() const { return Container->Visible(); }
    void Move(toolkit::Pos position) const { Container->Move(position); }
    void Resize(toolkit::Size size) const { Container->Resize(size); }
    toolkit::Pos Position() const { return Container->Position(); }
    toolkit::Size GetSize() const { return Container->GetSize(); }
    toolkit::Size MinSize() const { return Container->MinSize(); }
};

// A tree and its rebuild callback; it offers the tree's operations.
struct NavTreeConstruct {
    std::shared_ptr<toolkit::Tree> Tree = toolkit::NewTree();
    ObjectConstructBase Base;

    toolkit::WidgetPtr Object() const { return Tree; }
    void CallRedraw() const;

    void OpenBranch(const std::string& uid) const { Tree->OpenBranch(uid); }
    void CloseBranch(const std::string& uid) const { Tree->CloseBranch(uid); }
    void ToggleBranch(const std::string& uid) const { Tree->ToggleBranch(uid); }
    bool IsBranchOpen(const std::string& uid) const { return Tree->IsBranchOpen(uid); }
    void OpenAllBranches() const { Tree->OpenAllBranches(); }
    void CloseAllBranches() const { Tree->CloseAllBranches(); }
    void Select(const std::string& uid) const { Tree->Select(uid); }
    void Unselect(const std::string& uid) const { Tree->Unselect(uid); }
    void UnselectAll() const { Tree->UnselectAll(); }
    void ScrollTo(const std::string& uid) const { Tree->ScrollTo(uid); }
    void ScrollToTop() const { Tree->ScrollToTop(); }
    void ScrollToBottom() const { Tree->ScrollToBottom(); }
    void Refresh() const { Tree->Refresh(); }
    void Show() const { Tree->Show(); }
    void Hide() const { Tree->Hide(); }
    bool Visible() const { return Tree->Visible(); }
    void Move(toolkit::Pos position) const { Tree->Move(position); }
    void Resize(toolkit::Size size) const { Tree->Resize(size); }
    toolkit::Pos Position() const { return Tree->Position(); }
    toolkit::Size GetSize() const { return Tree->GetSize(); }
    toolkit::Size MinSize() const { return Tree->MinSize(); }
};

// The top bar of a destinations panel.
struct DestinationTopBarPanelConstruct {
    PanelConstruct Panel;

    toolkit::WidgetPtr Object() const { return Panel.Object(); }
    std::function<void()>& Redraw() { return Panel.Base.Redraw; }
    void CallRedraw() const { Panel.CallRedraw(); }
};

struct DestinationsPanelOptions;

// One navigation entry of the main window.
struct DestinationsPanelInfo {
    std::string Title;
    std::shared_ptr<connections::FilterInfo> Filter;
    std::function<toolkit::WidgetPtr(data::ApplicationOptions, DestinationsPanelOptions)> View;
};

// The widgets a destinations panel works with.
struct DestinationsPanelOptions {
    std::shared_ptr<DestinationTopBarPanelConstruct> HeaderContainer;
    std::shared_ptr<PanelConstruct> ListContainer;
    std::shared_ptr<toolkit::List> List;
    std::shared_ptr<NavTreeConstruct> NavTree;
    std::shared_ptr<connections::FilterInfo> Filter;
};

// The same widgets held weakly, for callbacks stored inside them (a row's button, the list's
// item updater) or in a destination, which outlives every panel: a strong copy there would keep
// a replaced panel, its rows and their callbacks alive through a cycle.
class WeakPanelOptions {
public:
    WeakPanelOptions() = default;
    explicit WeakPanelOptions(const DestinationsPanelOptions& panel)
        : header_(panel.HeaderContainer),
          listContainer_(panel.ListContainer),
          list_(panel.List),
          navTree_(panel.NavTree),
          filter_(panel.Filter) {}

    // What is still alive; a gone widget is null, which every user of the options allows.
    DestinationsPanelOptions Lock() const {
        return {header_.lock(), listContainer_.lock(), list_.lock(), navTree_.lock(), filter_.lock()};
    }

private:
    std::weak_ptr<DestinationTopBarPanelConstruct> header_;
    std::weak_ptr<PanelConstruct> listContainer_;
    std::weak_ptr<toolkit::List> list_;
    std::weak_ptr<NavTreeConstruct> navTree_;
    std::weak_ptr<connections::FilterInfo> filter_;
};

}  // namespace ui
