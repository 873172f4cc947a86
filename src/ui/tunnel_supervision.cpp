/*
 * Fills a reconnector's options with callbacks that share ownership of the settings but hold the
 * window weakly, so their answers are worked out at the time of the call. The finished reconnector
 * is registered as tunnel observer and returned.
 */
#include "ui/tunnel_supervision.h"

#include "toolkit/app.h"
#include "toolkit/mainthread.h"

namespace ui {

std::shared_ptr<connections::Reconnector> superviseTunnels(const toolkit::WindowPtr& mainWindow,
                                                           const std::shared_ptr<config::Config>& settings,
                                                           const std::shared_ptr<xlog::Logger>& logger) {
    std::weak_ptr<toolkit::Window> main = mainWindow;
    connections::Reconnector::Options options;
    options.Binary = [settings] {
        return settings && settings->Cloudflared ? settings->Cloudflared->Binary : std::string();
    };
    options.Enabled = [settings] { return settings && settings->GetReconnectDroppedTunnels(); };
    // The defaults differ when there are no settings: notifications count as on, while
    // reconnecting above counts as off.
    options.NotificationsOn = [settings] { return !settings || settings->GetEnableNotifications(); };
    options.Notify = [main](const std::string& title, const std::string& body) {
        auto window = main.lock();
        // With the window or its application gone, the notification is silently dropped.
        if (toolkit::App* application = window ? window->GetApp() : nullptr) {
            application->SendNotification({title, body});
        }
    };
    options.Post = [](std::function<void()> task) { toolkit::RunOnMain(std::move(task)); };
    // A null logger leaves the options' default in place.
    if (logger) options.Log = *logger;
    auto reconnector = std::make_shared<connections::Reconnector>(std::move(options), connections::NewThreadTimer());
    connections::SetTunnelObserver(reconnector);
    return reconnector;
}

}  // namespace ui
