/*
 * Builds the panel that searches and lists a node's destinations. Destinations creates the top bar
 * and list records, gives each a Redraw callback and then calls both once. Text from the search
 * entry is compiled into the shared filter's Regex, after which the list's Redraw asks for the
 * matching keys, points the list widget's callbacks at them and restores the selection. The
 * returned widget owns the two records, while the callbacks stored inside them refer back weakly,
 * so that they do not keep the panel alive.
 */
#include "ui/destinations.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ui/destination_row.h"
#include "ui/edit_dialog.h"
#include "ui/panel_icon.h"

namespace ui {

namespace {

// The panel's content; it owns the panel's two records, which the widgets' callbacks only
// refer to weakly.
class PanelHolder : public toolkit::Widget {
public:
    PanelHolder(toolkit::WidgetPtr content, std::shared_ptr<DestinationTopBarPanelConstruct> topBar,
                std::shared_ptr<PanelConstruct> listPanel)
        : content_(std::move(content)), topBar_(std::move(topBar)), listPanel_(std::move(listPanel)) {}

    toolkit::Size MinSize() override { return content_->MinSize(); }
    void Draw(const toolkit::Rect& area) override { content_->Render(area); }

private:
    toolkit::WidgetPtr content_;
    // Not read after construction: held because the weak pointers in the callbacks would otherwise
    // expire once Destinations returns, and a search would then change nothing.
    std::shared_ptr<DestinationTopBarPanelConstruct> topBar_;
    std::shared_ptr<PanelConstruct> listPanel_;
};

const xlog::Logger& loggerOf(const data::ApplicationOptions& app) {
    // Stands in when the application has no logger, so callers can log without testing for null;
    // static because a reference to it is returned.
    static const xlog::Logger none;
    return app.Log ? *app.Log : none;
}

void applySearch(const data::ApplicationOptions& app, const std::shared_ptr<PanelConstruct>& listPanel,
                 const std::shared_ptr<connections::FilterInfo>& filter, const std::string& text) {
    // An expression that does not compile, as happens halfway through typing one, returns before
    // the filter is touched, so the list keeps its last valid search.
    auto compiled = connections::Regex::Compile(text);
    if (!compiled) {
        loggerOf(app).Debug("error compiling regex: " + compiled.error().message);
        return;
    }
    loggerOf(app).Debug("filter set " + text);
    // Must precede the redraw, which reads this same filter object through GetFiltered.
    filter->Regex = std::move(*compiled);
    listPanel->CallRedraw();
}

}  // namespace

void openNewDestination(const data::ApplicationOptions& app, const DestinationsPanelOptions& panel) {
    editConnectionDialogForm(app, "", panel, connections::Connection())->Show();
}

std::shared_ptr<toolkit::Entry> createSearchbarWidget(const data::ApplicationOptions& app,
                                                      const std::shared_ptr<DestinationTopBarPanelConstruct>&,
                                                      const std::shared_ptr<PanelConstruct>& listPanel,
                                                      const std::shared_ptr<toolkit::List>&,
                                                      const std::shared_ptr<NavTreeConstruct>&,
                                                      const std::shared_ptr<connections::FilterInfo>& filter) {
    auto entry = toolkit::NewEntry();
    entry->SetPlaceHolder("Search Connections...");
    entry->SetActionIcon(toolkit::Icon::Search);
    // Weak: the entry lives inside the panel that the list container's Redraw belongs to.
    std::weak_ptr<PanelConstruct> weakList = listPanel;
    entry->OnChanged = [app, weakList, filter](const std::string& text) {
        // Counts the whole list, not the matches, at each change: with 999 destinations typing
        // filters, with 1000 it waits for Enter.
        if (app.List && app.List->Connections.size() >= kSearchAsYouTypeLimit) return;
        if (auto l = weakList.lock()) applySearch(app, l, filter, text);
    };
    entry->OnSubmitted = [app, weakList, filter](const std::string& text) {
        if (auto l = weakList.lock()) applySearch(app, l, filter, text);
    };
    if (app.MainWindow) {
        std::weak_ptr<toolkit::Entry> weakEntry = entry;
        std::weak_ptr<toolkit::Window> weakWindow = app.MainWindow;
        // The window keeps this handler, so a strong entry would outlive its panel and a strong
        // window would hold itself alive.
        app.MainWindow->AddShortcut(toolkit::ShortcutFind, [weakEntry, weakWindow] {
            auto e = weakEntry.lock();
            auto w = weakWindow.lock();
            if (e && w) w->Focus(e);
        });
    }
    return entry;
}

std::function<void()> setDestinationTopBarDrawFunc(const data::ApplicationOptions& app,
                                                   const std::shared_ptr<DestinationTopBarPanelConstruct>& topBar,
                                                   const std::shared_ptr<PanelConstruct>& listPanel,
                                                   const std::shared_ptr<toolkit::List>& list,
                                                   const std::shared_ptr<NavTreeConstruct>& navTree,
                                                   const std::shared_ptr<connections::FilterInfo>& filter) {
    // Made once, outside the returned callback, so a redraw puts the same entry back with its
    // text; inside, each redraw would start an empty one and register the shortcut again.
    auto search = createSearchbarWidget(app, topBar, listPanel, list, navTree, filter);
    // Weak: this callback is stored in the top bar itself.
    std::weak_ptr<DestinationTopBarPanelConstruct> weakTop = topBar;
    std::weak_ptr<PanelConstruct> weakList = listPanel;
    std::weak_ptr<NavTreeConstruct> weakTree = navTree;
    return [app, weakTop, weakList, list, weakTree, filter, search] {
        auto top = weakTop.lock();
        if (!top) return;
        // Weak: the button lives inside the top bar.
        WeakPanelOptions panel(DestinationsPanelOptions{top, weakList.lock(), list, weakTree.lock(), filter});
        // The button is new on each redraw, and Lock() runs only at the tap, so the dialog gets
        // the records that are alive then.
        auto add =
            toolkit::NewButtonWithIcon("", toolkit::Icon::Add, [app, panel] { openNewDestination(app, panel.Lock()); });
        add->SetHint("Add destination");
        auto bar = toolkit::NewBorder(nullptr, toolkit::NewSeparator(), nullptr, add, {search});
        top->Panel.Container->SetObjects({toolkit::NewVBox({bar})});
        top->Panel.Refresh();
    };
}

void setDestinationListDrawFunc(const data::ApplicationOptions& app, const DestinationsPanelOptions& panel) {
    std::weak_ptr<PanelConstruct> weakList = panel.ListContainer;
    std::weak_ptr<DestinationTopBarPanelConstruct> weakTop = panel.HeaderContainer;
    std::weak_ptr<NavTreeConstruct> weakTree = panel.NavTree;
    auto list = panel.List;
    auto filter = panel.Filter;
    auto shown = std::make_shared<KeyList>();  // the keys the list shows, for keeping its selection
    panel.ListContainer->Base.Redraw = [app, weakList, weakTop, weakTree, list, filter, shown] {
        auto container = weakList.lock();
        if (!container) return;
        // Weak: the updater lives in the list, inside this container.
        WeakPanelOptions options(DestinationsPanelOptions{weakTop.lock(), container, list, weakTree.lock(), filter});
        // A fixed snapshot, shared by the callbacks below, so Length, the rows and the names agree
        // on what an index means even if Connections changes before the next redraw.
        auto keys = std::make_shared<const std::vector<std::string>>(app.List->GetFiltered(*filter));
        list->Length = [keys] { return static_cast<int>(keys->size()); };
        list->CreateItem = [] { return destinationListTemplateObject(); };
        list->UpdateItem = [keys, app, options](int index, const toolkit::WidgetPtr& row) {
            destinationListDefineObject(index, row, keys, app, options.Lock());
        };
        list->ItemName = [keys, app](int index) -> std::string {
            // The snapshot may name a destination removed since, which gets an empty name; the
            // index itself is not checked and must lie below Length.
            auto found = app.List->Connections.find((*keys)[static_cast<size_t>(index)]);
            return found == app.List->Connections.end() ? std::string() : connections::ShownName(*found->second);
        };
        // Weak, because the list stores this callback itself. When ItemAt gives no row of this
        // type, the key stays unhandled.
        std::weak_ptr<toolkit::List> weakRows = list;
        list->OnRowKey = [weakRows, app](int index, int key, int modifiers) {
            auto rows = weakRows.lock();
            auto row = rows ? std::dynamic_pointer_cast<DestinationRow>(rows->ItemAt(index)) : nullptr;
            return row && destinationRowKey(*row, app, key, modifiers);
        };
        // The selection stays on its destination when the list changes under it.
        const int selected = list->SelectedRow();
        // Looks the old key up in the new list: with b selected in {a, b, c} and {b, c} as the new
        // keys, row 1 becomes row 0. If b is gone, nothing stays selected. This needs the previous
        // keys, so `*shown` is replaced only afterwards.
        if (*shown && selected >= 0 && static_cast<size_t>(selected) < (*shown)->size()) {
            const auto again = std::find(keys->begin(), keys->end(), (**shown)[static_cast<size_t>(selected)]);
            list->UnselectAll();
            if (again != keys->end()) list->Select(static_cast<int>(again - keys->begin()), false);
        }
        *shown = keys;
        PanelMenuChanged();  // the panel's menu lists them too
        // An empty result says why: a search that matches nothing, or a node without destinations.
        if (keys->empty()) {
            // Clearing the entry still compiles an empty expression, so a Regex alone does not
            // mean a search; its pattern must have text.
            const bool searching = filter && filter->Regex && !filter->Regex->Pattern().empty();
            auto empty = toolkit::NewLabel(searching ? "No destinations match" : "No destinations here yet");
            empty->SetColor(toolkit::theme::PlaceholderColor());
            container->Container->SetObjects({toolkit::NewCenter({empty})});
        } else {
            container->Container->SetObjects({list});
        }
        list->Refresh();
        container->Refresh();
    };
}

toolkit::WidgetPtr Destinations(data::ApplicationOptions app, DestinationsPanelOptions options) {
    auto topBar = std::make_shared<DestinationTopBarPanelConstruct>();
    auto listPanel = std::make_shared<PanelConstruct>();
    // Every panel opens with an empty search, so it shows the whole node.
    if (options.Filter) options.Filter->Regex.reset();
    // Both callbacks have to be in place before the CallRedraw lines below, which fill the two
    // containers for the first time.
    topBar->Redraw() =
        setDestinationTopBarDrawFunc(app, topBar, listPanel, options.List, options.NavTree, options.Filter);
    DestinationsPanelOptions panel{topBar, listPanel, options.List, options.NavTree, options.Filter};
    setDestinationListDrawFunc(app, panel);
    topBar->CallRedraw();
    listPanel->CallRedraw();
    // The returned widget keeps both records alive through this holder.
    auto content = toolkit::NewBorder(topBar->Object(), nullptr, nullptr, nullptr, {listPanel->Object()});
    return std::make_shared<PanelHolder>(content, topBar, listPanel);
}

}  // namespace ui
