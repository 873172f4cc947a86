/*
 * Turns a typed text into palette rows and runs the action of the row the user picks. Each opening
 * pairs an index of the list with a fresh matcher; the row callback ranks that snapshot but looks
 * up each destination's status in the live list. Rows carry only the destination's key, so the
 * choose and test handlers find the record again and do nothing when it is gone. The handlers hold
 * the window and dialog weakly and lock them when they run.
 */
#include "ui/quick_connect.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/actions.h"
#include "ui/quick_match.h"

namespace ui {

namespace {

// The list's index between openings: building it costs a copy of every shown destination,
// checking that it still holds one pass over the list.
QuickIndexCache& keptIndex() {
    // Built on first use and shared by all openings; Get changes it without a lock, so calls must
    // stay on one thread.
    static QuickIndexCache cache;
    return cache;
}

// The matcher refers to the index: both live together, as long as the palette.
struct QuickState {
    // Members are initialised in declaration order, so index must stay declared before matcher,
    // which binds a reference to what it points to.
    explicit QuickState(const connections::ConnectionList& list) : index(keptIndex().Get(list)), matcher(*index) {}
    // This share keeps the snapshot alive when a later opening makes the cache drop it for a new
    // one.
    std::shared_ptr<const QuickIndex> index;
    QuickMatcher matcher;
};

std::string detailOf(const QuickCandidate& candidate, const connections::ConnectionPtr& connection) {
    std::string detail = candidate.Url;
    std::string tags;
    for (const auto& tag : candidate.Tags) {
        // Empty tags are skipped before the separator is chosen: "a", "", "b" gives "a, b".
        if (!tag.empty()) tags += (tags.empty() ? "" : ", ") + tag;
    }
    if (!tags.empty()) detail += "  ·  " + tags;
    if (connection && connection->GetStatus() == connections::StatusConnected) detail += "  ·  connected";
    return detail;
}

}  // namespace

toolkit::DialogPtr openQuickConnect(const data::ApplicationOptions& app) {
    if (!app.MainWindow || !app.List) return nullptr;
    auto state = std::make_shared<QuickState>(*app.List);
    auto list = app.List;
    // The handlers are made before the dialog exists, so they share this slot, which is filled
    // once ShowPalette returns.
    auto closing = std::make_shared<std::weak_ptr<toolkit::Dialog>>();
    // The shown palette belongs to the window: it holds the window weakly.
    data::ApplicationOptions options = app;
    options.MainWindow.reset();
    std::weak_ptr<toolkit::Window> weakWindow = app.MainWindow;
    auto palette = toolkit::NewPalette(
        [state, list](const std::string& text, size_t limit) {
            std::vector<toolkit::Palette::Row> rows;
            for (size_t i : state->matcher.Match(text, limit)) {
                const auto& candidate = state->index->At(i);
                // A destination removed since the snapshot still gets its row, only without the
                // connected mark.
                auto found = list->Connections.find(candidate.Key);
                const auto connection = found == list->Connections.end() ? nullptr : found->second;
                rows.push_back({candidate.Name.empty() ? candidate.Url : candidate.Name,
                                detailOf(candidate, connection), candidate.Key});
            }
            return rows;
        },
        [options, weakWindow, closing](const toolkit::Palette::Row& row, bool launch) {
            if (auto dialog = closing->lock()) dialog->Hide();
            auto found = options.List->Connections.find(row.Key);
            if (found == options.List->Connections.end() || !found->second) return;
            auto actions = options;
            actions.MainWindow = weakWindow.lock();
            if (launch) {
                appLaunch(actions, found->second)();
            } else {
                const auto& connection = found->second;
                // Read before the action runs, since the notice depends on the change: connected
                // before and neither starting, connected nor failed after gives "Stopped".
                const auto before = connection->GetStatus();
                connectionAction(actions, connection)();
                // The row may be scrolled away or under another node: say what happened here.
                const std::string name = row.Title;
                const auto after = connection->GetStatus();
                if (!actions.MainWindow || after == connections::StatusFailed) return;
                if (after == connections::StatusStarting || after == connections::StatusConnected) {
                    if (before != after) actions.MainWindow->ShowNotice("Starting " + name);
                } else if (before == connections::StatusConnected || before == connections::StatusStarting) {
                    actions.MainWindow->ShowNotice("Stopped " + name);
                }
            }
        });
    // Control+T tests the chosen destination, as on its row.
    palette->SetRowKeys([options, weakWindow, closing](const toolkit::Palette::Row& row, int key, int modifiers) {
        // The modifiers must equal Control exactly, so Control+Shift+T is ignored.
        if (key != 'T' || modifiers != toolkit::ModControl) return;
        auto found = options.List->Connections.find(row.Key);
        if (found == options.List->Connections.end() || !found->second) return;
        // Hidden only after the lookup succeeds: for a removed destination the palette stays open,
        // unlike when a row is chosen.
        if (auto dialog = closing->lock()) dialog->Hide();
        auto actions = options;
        actions.MainWindow = weakWindow.lock();
        if (!actions.MainWindow) return;
        actions.MainWindow->ShowNotice("Testing " + row.Title + "\u2026");
        testConnection(actions, found->second);
    });
    auto dialog = toolkit::ShowPalette(kQuickConnectTitle, palette, app.MainWindow);
    *closing = dialog;
    return dialog;
}

void addQuickConnectShortcut(const data::ApplicationOptions& app) {
    if (!app.MainWindow) return;
    // The window owns the handler: it must not own the window, nor its content.
    data::ApplicationOptions options = app;
    options.MainWindow.reset();
    options.MainWindowContainer.reset();
    std::weak_ptr<toolkit::Window> weakWindow = app.MainWindow;
    std::weak_ptr<toolkit::Container> weakContainer = app.MainWindowContainer;
    app.MainWindow->AddShortcut(toolkit::ShortcutQuickOpen, [options, weakWindow, weakContainer] {
        auto window = weakWindow.lock();
        if (!window) return;
        auto opened = options;
        opened.MainWindow = window;
        // May be null if the container is gone; only the window is required to open the palette.
        opened.MainWindowContainer = weakContainer.lock();
        openQuickConnect(opened);
    });
}

}  // namespace ui
