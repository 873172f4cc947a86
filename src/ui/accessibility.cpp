/*
 * Connects the application's windows to the desktop's accessibility bus and speaks connection
 * changes and notices. A start, direct or on a background thread, creates a tree over the app and
 * a server reading from it, then serve() puts both into gRoom and registers the observers. From
 * then on window events go straight to the server, widget changes collect until a frame is drawn,
 * and connection states are passed to the interface thread first. gRoom being null means not
 * running, and the callbacks check it because they can still arrive after a stop.
 */
#include "ui/accessibility.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "connections/connection.h"
#include "desktop_bus/atspi.h"
#include "toolkit/mainthread.h"
#include "ui/accessible_tree.h"
#include "ui/app.h"

namespace ui {
namespace {

// The server works on the tree by reference. Members are destroyed in reverse order, so `tree`
// must stay declared before `server` to outlive it.
struct Room {
    std::unique_ptr<AccessibleTree> tree;
    std::unique_ptr<desktop_bus::AccessibilityServer> server;
    // What was last said of each destination, so a repeated state is not said again.
    std::map<const connections::Connection*, connections::Status> said;
    // Plain addresses that keep no widget alive. As a set, it holds a widget once however often it
    // changed between two frames.
    std::set<const toolkit::Widget*> changed;  // since the last frame
    int stateListener = 0;
};

std::unique_ptr<Room> gRoom;  // user-interface thread only

// Everything not named becomes Deactivate, so a new WindowChange value needs its own case here or
// in windowChanged.
desktop_bus::WindowEvent eventOf(toolkit::WindowChange change) {
    switch (change) {
        case toolkit::WindowChange::Shown:
            return desktop_bus::WindowEvent::Create;
        case toolkit::WindowChange::Closed:
            return desktop_bus::WindowEvent::Destroy;
        case toolkit::WindowChange::Activated:
            return desktop_bus::WindowEvent::Activate;
        default:
            return desktop_bus::WindowEvent::Deactivate;
    }
}

// StopAccessibility leaves this observer set on the app; the null check turns those later calls
// into nothing.
void windowChanged(toolkit::Window& window, toolkit::WindowChange change) {
    if (!gRoom) return;
    switch (change) {
        case toolkit::WindowChange::Drawn:
            if (!gRoom->changed.empty()) {
                gRoom->tree->SendChanges(window, gRoom->changed, *gRoom->server);
                // Widgets no window shows (hidden, gone) are not waited for forever.
                if (gRoom->changed.size() > 256) gRoom->changed.clear();
            }
            break;
        case toolkit::WindowChange::DialogShown: {
            // The new dialog is already counted. Child indexes start at 0 and dialog numbers at 1:
            // with two dialogs open, the second is child 1 and node 2.
            const int count = static_cast<int>(window.Dialogs().size());
            gRoom->server->ChildrenChanged(gRoom->tree->WindowNode(window), true, count - 1,
                                           gRoom->tree->DialogNode(window, count));
            break;
        }
        case toolkit::WindowChange::DialogClosed: {
            // Here the closed dialog is no longer counted: with one left, the removal is reported
            // for child 1 and node 2.
            const int count = static_cast<int>(window.Dialogs().size());
            gRoom->server->ChildrenChanged(gRoom->tree->WindowNode(window), false, count,
                                           gRoom->tree->DialogNode(window, count + 1));
            break;
        }
        case toolkit::WindowChange::FocusMoved:
            gRoom->server->Focus(gRoom->tree->FocusNode(window));
            break;
        case toolkit::WindowChange::NoticeShown:
            if (!window.Notices().empty()) {
                // Notices stand oldest first, so the last is the one just shown.
                const toolkit::Notice& notice = window.Notices().back();
                gRoom->server->Announce(notice.Text, notice.Kind == toolkit::NoticeKind::Error
                                                         ? desktop_bus::Politeness::Assertive
                                                         : desktop_bus::Politeness::Polite);
            }
            break;
        default:
            if (change == toolkit::WindowChange::Shown || change == toolkit::WindowChange::Closed) {
                const bool shown = change == toolkit::WindowChange::Shown;
                // A closed window is reported at index 0 without a lookup, and the clamp below
                // does the same for a shown window whose index comes back negative.
                const int index = shown ? gRoom->tree->WindowIndex(window) : 0;
                gRoom->server->ChildrenChanged(desktop_bus::kApplication, shown, std::max(index, 0),
                                               gRoom->tree->WindowNode(window));
            }
            gRoom->server->Window(gRoom->tree->WindowNode(window), eventOf(change), window.Title());
            // Activation is followed by the focused node, so a reader learns where the keyboard is
            // inside the window and not just which window came forward.
            if (change == toolkit::WindowChange::Activated) gRoom->server->Focus(gRoom->tree->FocusNode(window));
            break;
    }
}

// "Finance SAP connected", "... disconnected", "... failed: <cause>": what a sighted user reads
// from the row's state. Interface thread.
void stateChanged(const std::weak_ptr<connections::Connection>& weak, connections::Status status) {
    // This runs later than the change it reports, so the destination or the room may be gone by
    // now.
    auto connection = weak.lock();
    if (!gRoom || !connection) return;
    // A destination not seen before starts at the zero value of Status, so a first report of that
    // value says nothing.
    auto& said = gRoom->said[connection.get()];
    const connections::Status before = said;
    // Stored before the switch so that silent states count as well; the next call compares with
    // what really came before.
    said = status;
    if (status == before) return;
    const std::string name = connections::ShownName(*connection);
    switch (status) {
        case connections::StatusConnected:
            Announce(name + " connected");
            break;
        case connections::StatusFailed: {
            const auto cause = connection->Failure();
            Announce(name + " failed" + (cause.Failed() ? ": " + cause.Text : std::string()));
            break;
        }
        case connections::StatusStopped:
            // Only a direct step from connected is spoken: failed followed by stopped stays
            // silent, as the failure was already announced.
            if (before == connections::StatusConnected) Announce(name + " disconnected");
            break;
        default:
            break;
    }
}

// A start under way on its own thread: the tree is read (on this thread) while the server joins
// the bus, before it is handed over.
struct Starting {
    using Started = util::Result<std::unique_ptr<desktop_bus::AccessibilityServer>>;
    // The thread uses this tree through a plain pointer, so it may be released only after the
    // join.
    std::unique_ptr<AccessibleTree> tree;
    std::optional<Started> started;  // written by the thread before it ends
    // Must be joined before this struct is destroyed, since destroying a joinable std::thread
    // terminates the program.
    std::thread thread;
};
std::unique_ptr<Starting> gStarting;  // user-interface thread only

// Runs on the caller's thread, which may be the background one. The server gets a way to send its
// tasks to the interface thread, where the windows may be read.
util::Result<std::unique_ptr<desktop_bus::AccessibilityServer>> startServer(AccessibleTree& tree) {
    return desktop_bus::StartAccessibility(
        tree, [](std::function<void()> task) { toolkit::RunOnMainQuietly(std::move(task)); }, kMainWindowTitle);
}

// Takes the started server into the room and follows the windows, widgets and destinations.
void serve(const toolkit::AppPtr& app, const xlog::Logger& logger, std::unique_ptr<AccessibleTree> tree,
           util::Result<std::unique_ptr<desktop_bus::AccessibilityServer>> started) {
    // A desktop without the bus is no error for the user: the tree is dropped, gRoom stays null
    // and a later start may try again.
    if (!started) {
        logger.Debug("no accessibility bus: " + started.error().message);
        return;
    }
    auto room = std::make_unique<Room>();
    room->tree = std::move(tree);
    room->server = std::move(*started);
    logger.Debug("serving the accessibility bus as " + room->server->BusName());
    // Set before the observers are registered, because they ignore whatever arrives while gRoom is
    // null.
    gRoom = std::move(room);
    app->SetWindowObserver(windowChanged);
    toolkit::SetChangeObserver([](toolkit::Widget* widget) {
        if (gRoom) gRoom->changed.insert(widget);
    });
    gRoom->stateListener =
        connections::AddStateListener([](connections::Connection& connection, connections::Status status) {
            // The queued task holds only a weak reference, so waiting in the queue doesn't keep a
            // removed destination alive.
            std::weak_ptr<connections::Connection> weak = connection.weak_from_this();
            toolkit::RunOnMain([weak, status] { stateChanged(weak, status); });
        });
}

}  // namespace

// Joins the bus on the calling thread and returns when that is done or has failed. Does nothing
// when already running or starting.
void StartAccessibility(const toolkit::AppPtr& app, const xlog::Logger& logger) {
    if (gRoom || gStarting || !app) return;
    auto tree = std::make_unique<AccessibleTree>(app);
    auto started = startServer(*tree);
    serve(app, logger, std::move(tree), std::move(started));
}

void StartAccessibilityInBackground(const toolkit::AppPtr& app, const xlog::Logger& logger) {
    if (gRoom || gStarting || !app) return;
    gStarting = std::make_unique<Starting>();
    gStarting->tree = std::make_unique<AccessibleTree>(app);
    // Both pointers lead into the heap object owned by gStarting, which stays in place until the
    // thread is joined.
    AccessibleTree* tree = gStarting->tree.get();
    std::weak_ptr<toolkit::App> weakApp = app;
    auto* started = &gStarting->started;
    gStarting->thread = std::thread([tree, started, weakApp, logger] {
        *started = startServer(*tree);
        toolkit::RunOnMain([weakApp, logger] {
            auto shown = weakApp.lock();
            if (!gStarting || !shown) return;  // stopped meanwhile: StopAccessibility ended it
            gStarting->thread.join();          // the result is complete
            // Emptying gStarting marks the start as over, whether or not serve() then succeeds.
            auto starting = std::move(gStarting);
            serve(shown, logger, std::move(starting->tree), std::move(*starting->started));
        });
    });
}

void StopAccessibility() {
    if (gStarting) {
        // A start still joining the bus is bounded (about a second a step); a server it made
        // goes here, its thread joined.
        gStarting->thread.join();
        gStarting.reset();
    }
    if (!gRoom) return;
    // The callbacks are detached while the room still exists, as the listener's id is kept in it.
    // State changes already queued find gRoom null and end there.
    connections::RemoveStateListener(gRoom->stateListener);
    toolkit::SetChangeObserver({});
    gRoom.reset();  // the server's thread joined
}

// Still false while a background start is under way.
bool AccessibilityRunning() { return gRoom != nullptr; }

// Text is dropped, not queued, when nothing is being served. Call on the interface thread, which
// owns gRoom.
void Announce(const std::string& text) {
    if (gRoom && !text.empty()) gRoom->server->Announce(text);
}

}  // namespace ui
