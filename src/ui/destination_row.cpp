/*
 * Draws a destination into a reusable list row and keeps the two linked while the row shows it.
 * destinationListDefineObject looks up the key, releases the row from its earlier destination,
 * stores the row's widgets in the new one's ListEntry and installs a refresh callback there. From
 * then on a refresh of the destination leads to redraw, which sets texts, handlers and buttons
 * from the current status. ListEntry.Object tells which row a destination belongs to, and the code
 * checks it before unlinking or redrawing. Keyboard commands go through the row's buttons or
 * through its weak Shown pointer.
 */
#include "ui/destination_row.h"

#include <optional>
#include <utility>

#include "toolkit/keys.h"
#include "ui/actions.h"
#include "ui/connection_output.h"

namespace ui {

using connections::Connection;

// Members are initialised in the order the class declares them, so StatusIcon must stay declared
// ahead of StatusHint, which is built around it. Border waits for the body because it needs the
// finished parts.
DestinationRow::DestinationRow()
    : StatusIcon(toolkit::NewIcon(toolkit::Icon::StateIdle)),
      StatusHint(toolkit::NewTooltip(StatusIcon, "")),
      LoadingIcon(toolkit::NewProgressBarInfinite()),
      NameLabel(toolkit::NewLabel("error")),
      UrlLabel(toolkit::NewLabel("error")),
      StateLabel(toolkit::NewLabel("")),
      AddressLink(toolkit::NewHyperlink("", "")),
      InfoButton(toolkit::NewButtonWithIcon("", toolkit::Icon::Information, nullptr)),
      EditButton(toolkit::NewButtonWithIcon("", toolkit::Icon::Edit, nullptr)),
      AppLaunchButton(toolkit::NewButtonWithIcon("", toolkit::Icon::Play, nullptr)),
      ConnectButton(toolkit::NewButtonWithIcon("Start", toolkit::Icon::Login, nullptr)) {
    LoadingIcon->Hide();
    AddressLink->Hide();
    NameLabel->SetBold(true);
    NameLabel->SetCut(true);
    UrlLabel->SetCut(true);
    UrlLabel->SetColor(toolkit::theme::PlaceholderColor());
    StateLabel->SetCut(true);
    StateLabel->SetTextSize(12);
    // Every state keeps the button column as wide: nothing beside it moves when a tunnel starts.
    ConnectButton->SetWidthFor({"Start", "Stop"});
    auto left = toolkit::NewHBox({StatusHint, LoadingIcon});
    auto firstLine = toolkit::NewHBox({NameLabel, UrlLabel});
    auto secondLine = toolkit::NewHBox({StateLabel, AddressLink});
    auto center = toolkit::NewVBox({firstLine, secondLine});
    // The launch button's place is kept while it is hidden (a spacer of its size).
    auto launchSlot = toolkit::NewStack({toolkit::NewRoomFor(AppLaunchButton), AppLaunchButton});
    auto right = toolkit::NewCenter({toolkit::NewHBox({InfoButton, EditButton, launchSlot, ConnectButton})});
    Border = toolkit::NewBorder(nullptr, nullptr, left, right, {center});
}

toolkit::WidgetPtr destinationListTemplateObject() { return std::make_shared<DestinationRow>(); }

namespace {

// Compares addresses only. A destination has a single ListEntry, so once a second row is bound to
// it this turns false for the first one, even if that row's Shown still points to the destination.
bool showsRow(const Connection& connection, const DestinationRow* row) {
    return connection.ListEntry.Object.get() == static_cast<const void*>(row);
}

// Forgets the row in the destination's record, so that its state changes stop reaching it.
void unlink(Connection& connection) {
    connection.SetRefresh({});
    std::lock_guard lock(*connection.ListEntry.Lock);
    auto& entry = connection.ListEntry;
    entry.Container.reset();
    entry.Object.reset();
    entry.StatusWidgets = {};
    entry.InformationWidgets = {};
    entry.ActionWidgets = {};
}

// The launch button's icon for a connected destination of this type; None: no launch button.
toolkit::Icon launchIcon(const connections::ConnectionApplication& type) {
    if (type == "ssh") return toolkit::Icon::Copy;
    if (type == "rdp" || type == "sapgui" || type == "saperion") return toolkit::Icon::Play;
    return toolkit::Icon::None;
}

// Types other than the first three get the SAPERION text, so a new launchable type needs a branch
// here as well as in launchIcon.
std::string launchHint(const connections::ConnectionApplication& type, const std::string& name) {
    if (type == "ssh") return "Copy the SSH command for " + name;
    if (type == "rdp") return "Open the remote desktop of " + name;
    if (type == "sapgui") return "Open SAP GUI for " + name;
    return "Open SAPERION for " + name;
}

// The state icon and its colour: shaped unlike a check box, failed unlike stopped.
void showStateIcon(DestinationRow& row, toolkit::Icon icon, std::optional<ImU32> color) {
    // Reverses what redraw does for a starting or tested destination, where the icon is hidden and
    // the bar runs.
    row.StatusIcon->SetIcon(icon);
    row.StatusIcon->SetColor(color);
    row.StatusIcon->Show();
    row.LoadingIcon->Stop();
    row.LoadingIcon->Hide();
}

// Works in layers, and the later one wins: first the tunnel's status, then a waiting reconnection,
// then a running test. A stopped destination that waits 5 s while a test runs thus ends up with
// "Testing…" as its text but keeps the "Stop" button of the reconnection. The record's lock is
// held for the whole redraw.
void redraw(const std::shared_ptr<Connection>& self, DestinationRow& row, const std::string& key,
            const data::ApplicationOptions& app, const DestinationsPanelOptions& panel) {
    Connection& connection = *self;
    std::lock_guard lock(*connection.ListEntry.Lock);
    row.NameLabel->SetText(connection.Name);
    row.UrlLabel->SetText(connection.ZTNAUrl);
    row.NameLabel->Refresh();
    row.UrlLabel->Refresh();

    // Handlers are set anew on each redraw; this also takes back the one that a waiting
    // reconnection put on the connect button.
    row.ConnectButton->OnTapped = connectionAction(app, self);
    row.InfoButton->OnTapped = showConnectionInfo(app, self);
    row.EditButton->OnTapped = showConnectionEdit(app, key, self, panel);
    row.AppLaunchButton->OnTapped = appLaunch(app, self);
    const std::string name = connections::ShownName(connection);
    row.InfoButton->SetHint("Information for " + name);
    row.EditButton->SetHint("Edit " + name);
    row.AppLaunchButton->SetHint(launchHint(connection.AppType, name));

    const std::vector<toolkit::Widget*> buttons{row.InfoButton.get(), row.EditButton.get(), row.AppLaunchButton.get(),
                                                row.ConnectButton.get()};
    // One copy serves both the state line and the icon's hint, so they name the same cause within
    // a redraw.
    const connections::FailureCause failure = connection.Failure();
    std::string state;
    std::optional<ImU32> stateColor = toolkit::theme::PlaceholderColor();
    row.AddressLink->Hide();
    switch (connection.GetStatus()) {
        case connections::StatusStarting:
            row.StatusIcon->Hide();
            row.LoadingIcon->Start();
            row.LoadingIcon->Show();
            for (auto* button : buttons) button->Disable();
            state = "Starting\u2026";
            break;
        case connections::StatusConnected: {
            showStateIcon(row, toolkit::Icon::StateConnected, toolkit::theme::SuccessColor());
            row.ConnectButton->SetText("Stop");
            row.ConnectButton->SetIcon(toolkit::Icon::Logout);
            const toolkit::Icon icon = launchIcon(connection.AppType);
            if (icon != toolkit::Icon::None) {
                row.AppLaunchButton->SetIcon(icon);
                row.AppLaunchButton->Show();
            } else {
                row.AppLaunchButton->Hide();
            }
            for (auto* button : buttons) button->Enable();
            state = "Connected on";
            stateColor = toolkit::theme::SuccessColor();
            const std::string address = connection.IP + ":" + connection.Port;
            row.AddressLink->SetText(address);
            // The click copies the address as it was drawn, not as the destination has it later.
            // The window is held weakly so that a handler kept in a row does not prolong its life.
            row.AddressLink->OnTapped = [window = std::weak_ptr<toolkit::Window>(app.MainWindow), address] {
                if (auto w = window.lock()) {
                    w->Clipboard().SetContent(address);
                    w->ShowNotice("Copied " + address + " to the clipboard");
                }
            };
            row.AddressLink->Show();
            break;
        }
        default: {
            // A recorded cause counts as a failure even when the status is not StatusFailed. With
            // StatusFailed and no cause the text falls back to "The tunnel failed".
            const bool failed = connection.GetStatus() == connections::StatusFailed || failure.Failed();
            if (failed) showStateIcon(row, toolkit::Icon::StateFailed, toolkit::theme::ErrorColor());
            else showStateIcon(row, toolkit::Icon::StateIdle, std::nullopt);
            row.ConnectButton->SetText("Start");
            row.ConnectButton->SetIcon(toolkit::Icon::Login);
            row.AppLaunchButton->Hide();
            for (auto* button : buttons) button->Enable();
            if (failed) {
                state = failure.Failed() ? failure.Text : "The tunnel failed";
                stateColor = toolkit::theme::ErrorColor();
            } else {
                state = "Not running";
            }
            break;
        }
    }
    // While a reconnection waits, the connect button stops it (the state is stopped meanwhile).
    const int wait = connection.ReconnectingIn();
    // The status is tested again so that a wait still counting cannot overwrite "Starting…" or
    // "Connected on".
    if (wait > 0 && connection.GetStatus() != connections::StatusStarting &&
        connection.GetStatus() != connections::StatusConnected) {
        row.ConnectButton->SetText("Stop");
        row.ConnectButton->SetIcon(toolkit::Icon::Logout);
        // A strong pointer here would form a cycle, since the destination's record holds this
        // button.
        std::weak_ptr<Connection> weak = self;
        row.ConnectButton->OnTapped = [weak] {
            if (auto c = weak.lock()) (void)c->StopCmd();
        };
        state = "Reconnecting in " + std::to_string(wait) + " s";  // why: the icon's hint and the notification
        stateColor = toolkit::theme::BusyColor();
    }
    // A test runs over the tunnel (which it may have started): the row says so and stays busy.
    if (testRunning(self)) {
        row.StatusIcon->Hide();
        row.LoadingIcon->Start();
        row.LoadingIcon->Show();
        state = "Testing\u2026";
        stateColor = toolkit::theme::BusyColor();
    }
    // Read from the caption, so this has to follow the last place that sets it; a waiting
    // reconnection therefore gets "Stop" too.
    row.ConnectButton->SetHint((row.ConnectButton->Text() == "Stop" ? "Stop " : "Start ") + name);
    // The hint follows the icon it explains.
    row.StatusHint->SetVisible(row.StatusIcon->Visible());
    row.StatusHint->SetText(failure.Text);
    row.StateLabel->SetText(state);
    if (stateColor) row.StateLabel->SetColor(*stateColor);
    row.Border->Refresh();
}

// Nothing of the destination it showed before stays: a busy bar left running would also keep
// the window drawing frames.
void showUnbound(DestinationRow& row) {
    row.NameLabel->SetText("error");
    row.UrlLabel->SetText("error");
    row.StatusHint->SetText("");
    row.StateLabel->SetText("");
    row.AddressLink->Hide();
    showStateIcon(row, toolkit::Icon::StateIdle, std::nullopt);
    row.ConnectButton->SetText("Start");
    row.ConnectButton->SetIcon(toolkit::Icon::Login);
    row.AppLaunchButton->Hide();
    for (auto* button :
         {row.InfoButton.get(), row.EditButton.get(), row.AppLaunchButton.get(), row.ConnectButton.get()}) {
        // Disabling alone would leave handlers made for the previous destination attached to the
        // row.
        button->OnTapped = nullptr;
        button->Disable();
    }
    row.Border->Refresh();
}

}  // namespace

bool destinationRowKey(DestinationRow& row, const data::ApplicationOptions& app, int key, int modifiers) {
    namespace keys = toolkit::keys;
    // Activating the button runs the same handler as a click, so the key follows whatever redraw
    // last installed, including the stop of a waiting reconnection.
    if (key == keys::Enter && modifiers == toolkit::ModNone) return row.ConnectButton->Activate(0);
    if (key == keys::Enter && modifiers == toolkit::ModShift) {
        return row.AppLaunchButton->Visible() && row.AppLaunchButton->Activate(0);
    }
    if (modifiers != toolkit::ModControl) return false;
    switch (key) {
        case 'I':
            return row.InfoButton->Activate(0);
        case 'E':
            return row.EditButton->Activate(0);
        case 'O': {
            // No button stands for this command, so it needs the destination itself; an unbound
            // row leaves the key unhandled.
            auto connection = row.Shown.lock();
            if (!connection || !app.MainWindow) return false;
            showOutputWindow(app.MainWindow, connection);
            return true;
        }
        case 'T': {
            auto connection = row.Shown.lock();
            if (!connection) return false;
            testConnection(app, connection);
            return true;
        }
        default:
            return false;
    }
}

void destinationListDefineObject(int index, const toolkit::WidgetPtr& item, const KeyList& keys,
                                 const data::ApplicationOptions& app, const DestinationsPanelOptions& panel) {
    auto row = std::dynamic_pointer_cast<DestinationRow>(item);
    if (!row) return;
    std::shared_ptr<Connection> connection;
    std::string key;
    // An index outside the list or a key no longer in Connections leaves `connection` null, which
    // leads to the unbound display below.
    if (keys && index >= 0 && static_cast<size_t>(index) < keys->size()) {
        key = (*keys)[static_cast<size_t>(index)];
        auto found = app.List->Connections.find(key);
        if (found != app.List->Connections.end()) connection = found->second;
    }

    // The row leaves the destination it showed; that destination may already show elsewhere.
    if (auto previous = row->Shown.lock(); previous && previous != connection && showsRow(*previous, row.get())) {
        // Example: row A showed X, the list then bound X to row B, and now A gets Y. X's record
        // names B, so this is skipped; clearing it would stop B's redraws.
        unlink(*previous);
    }
    row->Shown = connection;
    if (!connection) {
        showUnbound(*row);
        return;
    }

    {
        // The block ends before Refresh below, because redraw takes the same lock on this thread.
        std::lock_guard lock(*connection->ListEntry.Lock);
        auto& entry = connection->ListEntry;
        entry.Container = row->Border;
        entry.Object = row;
        entry.StatusWidgets.StatusIcon = row->StatusIcon;
        entry.StatusWidgets.LoadingIcon = row->LoadingIcon;
        entry.InformationWidgets.NameLabel = row->NameLabel;
        entry.InformationWidgets.UrlLabel = row->UrlLabel;
        entry.ActionWidgets.InfoButton = row->InfoButton;
        entry.ActionWidgets.EditButton = row->EditButton;
        entry.ActionWidgets.AppLaunchButton = row->AppLaunchButton;
        entry.ActionWidgets.ConnectButton = row->ConnectButton;
    }

    // Weak on both sides: the callback lives inside the destination, and the row belongs to
    // the list widget.
    std::weak_ptr<Connection> weakConnection = connection;
    std::weak_ptr<DestinationRow> weakRow = row;
    // Assumes that binding happens on the user-interface thread, whose id later callbacks are
    // compared with.
    const std::thread::id uiThread = std::this_thread::get_id();
    // Checks the link again when it runs, since a draw handed to RunOnMain can come after the row
    // was rebound, and would then paint the old destination over the new one.
    auto draw = [weakConnection, weakRow, key, app, weakPanel = WeakPanelOptions(panel)] {
        auto c = weakConnection.lock();
        auto r = weakRow.lock();
        if (!c || !r || !showsRow(*c, r.get())) return;
        redraw(c, *r, key, app, weakPanel.Lock());
    };
    connection->SetRefresh([draw, uiThread] {
        if (std::this_thread::get_id() == uiThread) {
            draw();
        } else {
            toolkit::RunOnMain(draw);
        }
    });
    // Comes last: draw gives up unless ListEntry.Object already names this row, and it is reached
    // only through the callback just set.
    connection->Refresh();
}

}  // namespace ui
