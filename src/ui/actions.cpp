/*
 * Builds the functions behind a destination's row buttons and runs its connection tests. Each
 * button function copies the application options but holds the destination weakly, so it reads
 * status and settings at the tap and does nothing once the destination is gone. A test marks its
 * destination as running, probes it on the start-up worker, then stores the resulting sentence and
 * clears the mark before telling anyone. The marks and sentences sit in two static containers
 * without a lock, so the test functions belong on the interface thread; code called from other
 * threads goes through notify, which queues its work there.
 */
#include "ui/actions.h"

#include <map>
#include <set>

#include "connections/launchers.h"
#include "toolkit/app.h"
#include "toolkit/dialog.h"
#include "toolkit/mainthread.h"
#include "ui/connection_output.h"
#include "ui/edit_dialog.h"
#include "ui/notices.h"
#include "ui/startup_stages.h"
#include "util/xlog/logger.h"

namespace ui {

using connections::Connection;

std::string tunnelBinary(const data::ApplicationOptions& app) {
    // Settings or their tunnel section may be absent; the empty path then goes to StartCmd or
    // TestConnection as it is.
    if (!app.Config || !app.Config->Cloudflared) return {};
    return app.Config->Cloudflared->Binary;
}

namespace {

const xlog::Logger& loggerOf(const data::ApplicationOptions& app) {
    // Static because a reference is returned: it must outlive the call when the application has no
    // logger.
    static const xlog::Logger none;
    return app.Log ? *app.Log : none;
}

}  // namespace

std::function<void()> connectionAction(const data::ApplicationOptions& app,
                                       const std::shared_ptr<Connection>& connection) {
    // A strong pointer here would keep a removed destination alive for as long as its button's
    // handler exists.
    std::weak_ptr<Connection> weak = connection;
    return [app, weak] {
        auto c = weak.lock();
        if (!c) return;
        const auto& log = loggerOf(app);
        const auto status = c->GetStatus();
        // A starting tunnel is stopped too: its row button is disabled then, but the quick
        // connect palette can reach it, and a second start would leave the first unowned.
        if (status == connections::StatusConnected || status == connections::StatusStarting) {
            log.Debug("requesting cloudflared connection termination of " + c->Name + "...");
            if (auto stopped = c->StopCmd(); !stopped) {
                log.Error("error stopping connection: " + stopped.error().message);
                ShowFailure(app.MainWindow, "The tunnel of " + connections::ShownName(*c) + " could not be stopped",
                            stopped.error().message);
                (void)c->SetState(connections::StatusFailed);
            }
            // Ends here whether or not the stop worked; falling through would start the tunnel
            // again on the same tap.
            return;
        }
        log.Debug("requesting cloudflared connection...");
        if (auto started = c->StartCmd(tunnelBinary(app), log); !started) {
            log.Error("error starting connection: " + started.error().message);
            ShowFailure(app.MainWindow, "The tunnel of " + connections::ShownName(*c) + " could not be started",
                        started.error().message);
            (void)c->SetState(connections::StatusFailed);
        }
    };
}

std::function<void()> showConnectionInfo(const data::ApplicationOptions& app,
                                         const std::shared_ptr<Connection>& connection) {
    std::weak_ptr<Connection> weak = connection;
    return [app, weak] {
        auto c = weak.lock();
        if (!c) return;
        ConnectionOutput output = buildConnectionOutput(app, c);
        auto dialog = toolkit::NewCustom(c->Name + " Info", "Close", output.Content, app.MainWindow);
        // Set before the dialog is shown, so that no closing can come before the handler that
        // closes the output's log.
        dialog->SetOnClosed(output.Log.Close);
        dialog->Show();
    };
}

std::function<void()> showConnectionEdit(const data::ApplicationOptions& app, const std::string& key,
                                         const std::shared_ptr<Connection>& connection,
                                         const DestinationsPanelOptions& panel) {
    // Weak: the handler lives in a row inside the list container it redraws.
    std::weak_ptr<Connection> weak = connection;
    // The panel options are held weakly as well and locked at the tap; held strongly, the list
    // container and the handler inside it would keep each other alive.
    return [app, key, weak, weakPanel = WeakPanelOptions(panel)] {
        auto c = weak.lock();
        if (!c) return;
        editConnectionDialogForm(app, key, weakPanel.Lock(), *c)->Show();
    };
}

namespace {

// Sends a desktop notification through the main window's application, on its thread.
void notify(const std::weak_ptr<toolkit::Window>& main, const std::string& title, const std::string& body) {
    toolkit::RunOnMain([main, title, body] {
        // Locked inside the queued task, not when it is queued: the window may go away in between,
        // and the notification is then dropped.
        auto window = main.lock();
        if (toolkit::App* application = window ? window->GetApp() : nullptr) {
            application->SendNotification({title, body});
        }
    });
}

// The launchers reach the desktop through the main window: its clipboard and notifications.
connections::Desktop desktopOf(const toolkit::WindowPtr& mainWindow) {
    std::weak_ptr<toolkit::Window> main = mainWindow;
    return {
        [main](const std::string& text) {
            // Unlike notify, this reaches the window directly on the calling thread.
            if (auto window = main.lock()) {
                window->Clipboard().SetContent(text);
                ShowNotice(main, "Copied to the clipboard: " + text);
            }
        },
        [main](const std::string& title, const std::string& body) { notify(main, title, body); },
    };
}

// A failed launch goes to the process-wide default logger (standard error only, never the log
// file or the collector) and to a notification, whatever the notification setting says. Also
// called from the thread that waits for a client program.
connections::LaunchFailed launchFailed(const toolkit::WindowPtr& mainWindow, std::string logLine, std::string title) {
    std::weak_ptr<toolkit::Window> main = mainWindow;
    return [main, logLine = std::move(logLine), title = std::move(title)](const util::Error& error) {
        // The prefix and the message are joined as they are, so logLine must bring its own
        // separator, as "error starting sapgui: " does; the title gets its colon below.
        xlog::Default().Error(logLine + error.message);
        notify(main, title, error.message);
        ShowNotice(main, title + ": " + error.message, toolkit::NoticeKind::Error);
    };
}

}  // namespace

namespace {

// The sentence of each destination's last test, kept while the destination lives.
std::map<std::weak_ptr<Connection>, std::string, std::owner_less<>>& lastTests() {
    // Ordered by owner, not by address: a key keeps its place after its destination has died, and
    // a new destination at the same address is not taken for the old one.
    static std::map<std::weak_ptr<Connection>, std::string, std::owner_less<>> results;
    return results;
}

}  // namespace

namespace {

// The destinations whose test was asked for and has not answered yet.
std::set<std::weak_ptr<Connection>, std::owner_less<>>& testsRunning() {
    static std::set<std::weak_ptr<Connection>, std::owner_less<>> running;
    return running;
}

}  // namespace

bool testRunning(const std::shared_ptr<Connection>& connection) {
    return connection && testsRunning().contains(connection);
}

std::string lastTestResult(const std::shared_ptr<Connection>& connection) {
    auto& results = lastTests();
    // Weak keys do not leave the map by themselves, so each read first drops the results of
    // destinations that are gone. A null connection then matches nothing and gives the empty
    // string.
    std::erase_if(results, [](const auto& entry) { return entry.first.expired(); });
    auto found = results.find(connection);
    return found == results.end() ? std::string() : found->second;
}

void testConnection(const data::ApplicationOptions& app, const std::shared_ptr<Connection>& connection,
                    std::function<void(const connections::ProbeResult&)> done) {
    // What the test needs is copied out of the options here, as the reference may be gone when the
    // worker runs. The notification setting is thus the one at the time of asking; without
    // settings it counts as on.
    const std::string binary = tunnelBinary(app);
    const xlog::Logger log = loggerOf(app);
    const bool notificationsOn = !app.Config || app.Config->GetEnableNotifications();
    // The connection must not be null: it is dereferenced here, before testRunning's own null
    // check.
    const std::string title = "Test of " + connections::ShownName(*connection);
    std::weak_ptr<toolkit::Window> main = app.MainWindow;
    std::weak_ptr<Connection> weak = connection;
    if (testRunning(connection)) {
        ShowNotice(main, title + ": a test is already running");
        // The refused ask never calls its `done`; only the test already running reports.
        return;
    }
    // Marked before the refresh, so the redrawn row finds testRunning true, and before the job is
    // queued, so a second ask is refused even while this one waits its turn.
    testsRunning().insert(connection);
    connection->Refresh();  // its row shows the test
    // The start-up worker: it hands nothing over once the event loop has ended, and a test is
    // bounded (10 s), so tests of several destinations wait their turn behind each other.
    startupWorker().Run<connections::ProbeResult>(
        [connection, binary, log] { return connections::TestConnection(connection, binary, log); },
        [main, weak, title, notificationsOn, done](connections::ProbeResult result) {
            // Clears marks whose destination died before its answer; the lock below could no
            // longer find them.
            std::erase_if(testsRunning(), [](const auto& entry) { return entry.expired(); });
            if (auto c = weak.lock()) {
                // Sentence stored and mark cleared before the refresh, so the row is redrawn with
                // the finished result.
                lastTests()[c] = result.Sentence;
                testsRunning().erase(c);
                c->Refresh();
            }
            auto window = main.lock();
            // A closed window can still be alive through other references, so both are checked.
            // Without an open window neither the notice nor the desktop notification appears.
            if (window && !window->Closed()) {
                window->ShowNotice(title + ": " + result.Sentence,
                                   result.Reached() ? toolkit::NoticeKind::Info : toolkit::NoticeKind::Error);
                toolkit::App* application = window->GetApp();
                if (notificationsOn && application) application->SendNotification({title, result.Sentence});
            }
            // Runs last, and also when the destination or the window is gone. As the mark is
            // already cleared, `done` may ask for another test of the same destination at once.
            if (done) done(result);
        });
}

std::function<void()> appLaunch(const data::ApplicationOptions& app, const std::shared_ptr<Connection>& connection) {
    std::weak_ptr<Connection> weak = connection;
    return [app, weak] {
        auto c = weak.lock();
        if (!c) return;
        // Static so that the reference below stays valid when there are no settings.
        static const config::Config defaults;
        const config::Config& settings = app.Config ? *app.Config : defaults;
        const connections::Desktop desktop = desktopOf(app.MainWindow);
        // A type that matches none of the four branches does nothing, without a notice.
        if (c->AppType == "rdp") {
            auto failed = launchFailed(app.MainWindow, "error starting RDP session: ", "Error Starting RDP Session");
            if (auto run = connections::RunRDP(*c, settings, loggerOf(app), desktop); !run) failed(run.error());
            else ShowNotice(app.MainWindow, "Opening the remote desktop of " + connections::ShownName(*c));
        } else if (c->AppType == "ssh") {
            // No notice is shown here: a copy made through `desktop` shows its own.
            connections::CopySSH(*c, settings, loggerOf(app), desktop);
        } else if (c->AppType == "sapgui") {
            auto failed = launchFailed(app.MainWindow, "error starting sapgui: ", "Error Launching SAPGUI");
            // The failure handler is passed in as well as used on the returned error, since a
            // failure may also come later from the thread waiting for the client program. The
            // notice below therefore says only that the start was accepted.
            auto run = connections::RunSAPGUI(*c, settings.SapGuiPath, settings, loggerOf(app), desktop, failed);
            if (!run) failed(run.error());
            else ShowNotice(app.MainWindow, "Starting SAP GUI for " + connections::ShownName(*c));
        } else if (c->AppType == "saperion") {
            auto failed = launchFailed(app.MainWindow, "error starting saperion: ", "Error Launching SAPERION");
            auto run = connections::RunSAPERION(*c, settings.SaperionPath, settings, desktop, failed);
            if (!run) failed(run.error());
            else ShowNotice(app.MainWindow, "Starting SAPERION for " + connections::ShownName(*c));
        }
    };
}

}  // namespace ui
