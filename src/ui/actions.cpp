#include "ui/actions.h"

#include "toolkit/dialog.h"
#include "ui/edit_dialog.h"

namespace ui {

using connections::Connection;

std::string tunnelBinary(const data::ApplicationOptions& app) {
    if (!app.Config || !app.Config->Cloudflared) return {};
    return app.Config->Cloudflared->Binary;
}

namespace {

const xlog::Logger& loggerOf(const data::ApplicationOptions& app) {
    static const xlog::Logger none;
    return app.Log ? *app.Log : none;
}

}  // namespace

std::function<void()> connectionAction(const data::ApplicationOptions& app,
                                       const std::shared_ptr<Connection>& connection) {
    std::weak_ptr<Connection> weak = connection;
    return [app, weak] {
        auto c = weak.lock();
        if (!c) return;
        const auto status = c->GetStatus();
        if (status == connections::StatusConnected || status == connections::StatusStarting) {
            if (auto stopped = c->StopCmd(); !stopped) {
                toolkit::ShowError(stopped.error().message, app.MainWindow);
                c->Refresh();
            }
            return;
        }
        if (auto started = c->StartCmd(tunnelBinary(app), loggerOf(app)); !started) {
            toolkit::ShowError(started.error().message, app.MainWindow);
            (void)c->SetState(connections::StatusFailed);
        }
    };
}

// The information window comes with its own screen.
std::function<void()> showConnectionInfo(const data::ApplicationOptions& app,
                                         const std::shared_ptr<Connection>& connection) {
    return [app, name = connection->Name] { loggerOf(app).Debug("information window not available yet: " + name); };
}

std::function<void()> showConnectionEdit(const data::ApplicationOptions& app, const std::string& key,
                                         const std::shared_ptr<Connection>& connection,
                                         const DestinationsPanelOptions& panel) {
    // Weak: the handler lives in a row inside the list container it redraws.
    std::weak_ptr<Connection> weak = connection;
    std::weak_ptr<DestinationTopBarPanelConstruct> top = panel.HeaderContainer;
    std::weak_ptr<PanelConstruct> listPanel = panel.ListContainer;
    std::weak_ptr<toolkit::List> list = panel.List;
    std::weak_ptr<NavTreeConstruct> tree = panel.NavTree;
    std::weak_ptr<connections::FilterInfo> filter = panel.Filter;
    return [app, key, weak, top, listPanel, list, tree, filter] {
        auto c = weak.lock();
        if (!c) return;
        DestinationsPanelOptions options{top.lock(), listPanel.lock(), list.lock(), tree.lock(), filter.lock()};
        editConnectionDialogForm(app, key, options, *c)->Show();
    };
}

// Launching the client application comes with the launchers' screen.
std::function<void()> appLaunch(const data::ApplicationOptions& app, const std::shared_ptr<Connection>& connection) {
    return [app, name = connection->Name] { loggerOf(app).Debug("application launch not available yet: " + name); };
}

}  // namespace ui
