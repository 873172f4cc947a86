#include "ui/connection_output.h"

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "toolkit/app.h"
#include "toolkit/button.h"
#include "toolkit/container.h"
#include "toolkit/label.h"
#include "toolkit/mainthread.h"
#include "toolkit/theme.h"
#include "ui/actions.h"

namespace ui {

using connections::Connection;

namespace {

// What the output thread and the user-interface thread share of one view. The view itself is
// only ever locked on the user-interface thread, so it is also destroyed there.
struct Feed {
    std::mutex mutex;
    std::string pending;   // lines not yet handed over
    bool replace = false;  // pending is the whole text, not lines to add
    bool posted = false;   // a drain waits on the user-interface thread
    std::atomic<bool> closed{false};
    std::weak_ptr<toolkit::TextLog> view;
};

// On the user-interface thread: appends what gathered since the drain was posted.
void drain(const std::shared_ptr<Feed>& feed) {
    std::string text;
    bool replace = false;
    {
        std::lock_guard lock(feed->mutex);
        text.swap(feed->pending);
        std::swap(replace, feed->replace);
        feed->posted = false;
    }
    if (feed->closed) return;
    auto view = feed->view.lock();
    if (!view) return;
    if (replace) {
        view->SetText(std::move(text));
    } else {
        view->Append(text);
    }
}

}  // namespace

OutputLog newOutputLog(connections::TerminalLogs& logs) {
    auto view = toolkit::NewTextLog();
    auto feed = std::make_shared<Feed>();
    feed->view = view;
    bool registering = true;
    logs.AddAppender([feed, registering](std::string_view text, bool whole) mutable {
        // expired() reads the count only: the watchdog never holds the view.
        if (feed->closed || feed->view.expired()) return false;
        if (registering) {
            // The first call comes from AddAppender, on the user-interface thread.
            registering = false;
            if (auto shown = feed->view.lock()) shown->SetText(std::string(text));
            return true;
        }
        std::lock_guard lock(feed->mutex);
        // The whole text (the front of the output was dropped) replaces what gathered: the view
        // keeps no more than the captured tail.
        if (whole) {
            feed->pending.assign(text);
            feed->replace = true;
        } else {
            feed->pending.append(text);
        }
        if (!feed->posted) {
            feed->posted = true;
            toolkit::RunOnMain([feed] { drain(feed); });
        }
        return true;
    });
    return {view, [feed] { feed->closed = true; }};
}

namespace {

// The state in words, for the reader of "Connection Status: N".
std::string stateInWords(const Connection& connection) {
    switch (connection.GetStatus()) {
        case connections::StatusStarting:
            return "(starting)";
        case connections::StatusConnected:
            return "(connected on " + connection.IP + ":" + connection.Port + ")";
        case connections::StatusFailed:
            return "(failed)";
        default:
            return connection.Failure().Failed() ? "(failed)" : "(not running)";
    }
}

// The Test button and, beside it, the sentence of the last test (or of the one running).
toolkit::WidgetPtr testRow(const data::ApplicationOptions& app, const std::shared_ptr<Connection>& connection) {
    std::string last = lastTestResult(connection);
    auto result = toolkit::NewLabel(last.empty() ? "Not tested yet" : last);
    auto button = toolkit::NewButton("Test", nullptr);
    button->SetHint("Check whether the service behind " + connections::ShownName(*connection) + " answers");
    std::weak_ptr<toolkit::Label> weakResult = result;
    std::weak_ptr<toolkit::Button> weakButton = button;
    std::weak_ptr<Connection> weak = connection;
    button->OnTapped = [app, weak, weakResult, weakButton] {
        auto c = weak.lock();
        if (!c) return;
        if (auto b = weakButton.lock()) b->Disable();
        if (auto r = weakResult.lock()) r->SetText("Testing " + connections::ShownName(*c) + "...");
        testConnection(app, c, [weakResult, weakButton](const connections::ProbeResult& done) {
            if (auto r = weakResult.lock()) r->SetText(done.Sentence);
            if (auto b = weakButton.lock()) b->Enable();
        });
    };
    return toolkit::NewBorder(nullptr, nullptr, button, nullptr, {result});
}

}  // namespace

ConnectionOutput buildConnectionOutput(const data::ApplicationOptions& app,
                                       const std::shared_ptr<Connection>& connection) {
    OutputLog log = newOutputLog(*connection->TerminalLogs);
    auto status = toolkit::NewLabel("Connection Status: " + std::to_string(static_cast<int>(connection->GetStatus())));
    auto words = toolkit::NewLabel(stateInWords(*connection));
    words->SetColor(toolkit::theme::PlaceholderColor());
    // Weak: the button sits in a dialog of the main window.
    std::weak_ptr<toolkit::Window> main = app.MainWindow;
    std::weak_ptr<Connection> weak = connection;
    auto restore = toolkit::NewButtonWithIcon("", toolkit::Icon::RestoreWindow, [main, weak] {
        auto c = weak.lock();
        auto window = main.lock();
        if (c && window) showOutputWindow(window, c);
    });
    restore->SetHint("Show the output of " + connections::ShownName(*connection) + " in a window of its own");
    auto bar = toolkit::NewBorder(nullptr, nullptr, toolkit::NewHBox({status, words}), restore);
    auto test = testRow(app, connection);
    // Why the tunnel last failed, on a line of its own below the status.
    if (std::string cause = connection->Failure().Text; !cause.empty()) {
        return {toolkit::NewVBox({test, log.View, bar, toolkit::NewLabel(std::move(cause))}), log};
    }
    return {toolkit::NewVBox({test, log.View, bar}), log};
}

toolkit::WidgetPtr showConnectionOutput(const data::ApplicationOptions& app,
                                        const std::shared_ptr<Connection>& connection) {
    return buildConnectionOutput(app, connection).Content;
}

toolkit::WindowPtr showOutputWindow(const toolkit::WindowPtr& mainWindow,
                                    const std::shared_ptr<Connection>& connection) {
    toolkit::App* application = mainWindow ? mainWindow->GetApp() : nullptr;
    if (!application) return nullptr;
    auto window = application->NewWindow(connections::ShownName(*connection));
    OutputLog log = newOutputLog(*connection->TerminalLogs);
    log.View->SetFilled(false);  // the window is the entry's frame
    window->SetContent(log.View);
    window->SetOnClosed(log.Close);
    window->Resize({600, 400});
    window->Show();
    return window;
}

}  // namespace ui
