#include "ui/app.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "build/settings.h"
#include "config/initialize.h"
#include "toolkit/toolkit.h"
#include "ui/accessibility.h"
#include "ui/appearance.h"
#include "ui/data/logo.h"
#include "ui/data/resources.h"
#include "ui/initialization.h"
#include "ui/notices.h"
#include "ui/panel_icon.h"
#include "ui/startup_stages.h"
#include "util/xcmd/termination.h"
#include "util/xcmd/xcmd.h"
#include "util/xos/dir.h"
#include "util/xos/instance.h"

namespace ui {
namespace {

// The main window of this run; touched on the UI thread only.
std::weak_ptr<toolkit::Window> gMainWindow;

void printLine(const std::string& text) {
    std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

void raiseMainWindow() {
    toolkit::RunOnMain([] {
        auto window = gMainWindow.lock();
        if (!window || window->Closed()) return;
        window->Show();
        window->RequestFocus();
    });
}

util::Result<void> StartAppWithContext(const config::GuiRequest& request) {
    auto configDir = config::GetConfigDir();
    if (!configDir) return util::Wrap("error getting config directory: ", configDir.error());
    // Before any file of the user is read or written: one client per user.
    const std::string appDir = xos::JoinPath(*configDir, build::APP_NAME);
    auto instance = xos::LockInstance(appDir);
    if (!instance) return util::Wrap("error starting application: ", instance.error());
    if (!*instance) {
        auto raised = xos::AskToRaise(appDir, std::chrono::seconds(5));
        // A client that was ending when asked (its window closed, its tunnels going) has let go
        // of the lock by now: this start goes on instead.
        if (!raised) instance = xos::LockInstance(appDir);
        if (raised || !instance || !*instance) {
            printLine(raised ? kAlreadyRunningRaised : kAlreadyRunning);
            return {};
        }
    }
    auto served = (*instance)->Serve(raiseMainWindow);
    auto initialized = config::Initialize(*configDir, build::APP_NAME, request.tagState, request.requestedLevel);
    if (!initialized) return util::Wrap("error initializing config: ", initialized.error());
    // The settings live until the process ends; the sinks and the heartbeat with them.
    auto settings = std::make_shared<config::Config>(std::move(initialized->config));
    const xlog::Logger logger = initialized->logger;
    logger.Info("Initializing Application");
    if (!served) logger.Warn("a second start cannot raise this window: " + served.error().message);
    return startApp(settings, logger, std::move(initialized->saveError));
}

void setUpApp(toolkit::App& app, const xlog::Logger& logger) {
    app.SetIcon(data::OrvaneIcon());
    toolkit::SetLogSink([logger](toolkit::LogLevel level, const std::string& message) {
        if (level == toolkit::LogLevel::Debug) logger.Debug(message);
    });
    toolkit::SetURLOpener([logger](const std::string& url) {
        if (auto opened = xcmd::OpenFile(url); !opened)
            logger.Debug("error opening " + url + ": " + opened.error().message);
    });
}

util::Result<toolkit::AppPtr> createApp(float textScale) {
    auto app = toolkit::App::New(kAppID, textScale);
    if (!app) return util::Fail("error starting application: " + app.error());
    return *app;
}

toolkit::WindowPtr createMainWindow(toolkit::App& app, const toolkit::ContainerPtr& container) {
    auto window = app.NewWindow(kMainWindowTitle);
    window->SetMaster();
    container->RemoveAll();
    container->Add(initialStartupScreen());
    container->Refresh();
    window->SetContent(container);
    window->Resize({800, 600});
    return window;
}

toolkit::WidgetPtr initialStartupScreen() {
    auto logo = toolkit::NewBorder(nullptr, nullptr, nullptr, nullptr,
                                   {toolkit::NewCenter({toolkit::NewVBox({data::OrvaneCloudflareLogo()})})});
    return toolkit::NewVBox({toolkit::NewSpacer(), logo, toolkit::NewSpacer(), toolkit::NewSpacer()});
}

std::function<void()> onFirstForeground(toolkit::App& app, std::function<void()> startup) {
    // Shared by every firing: the stages run once even if the event comes again while they
    // still run or later.
    auto started = std::make_shared<bool>(false);
    auto once = [started, startup = std::move(startup)] {
        if (*started) return;
        *started = true;
        startup();
    };
    app.SetOnEnteredForeground(once);
    return once;
}

util::Result<void> startApp(const std::shared_ptr<config::Config>& config, const xlog::Logger& logger,
                            std::optional<util::Error> startupError) {
    auto app = createApp(static_cast<float>(config->GetTextSize()) / 100.0f);
    if (!app) return std::unexpected(app.error());
    setUpApp(**app, logger);
    StartAppearance(*app, config, logger);
    auto container = toolkit::NewStack();
    auto window = createMainWindow(**app, container);
    std::weak_ptr<toolkit::Window> weakWindow = window;
    gMainWindow = window;
    auto startup = [weakWindow, container, config, logger, startupError] {
        auto w = weakWindow.lock();
        if (!w) return;
        initializationScreen(w, container, config, logger);
        if (startupError) ShowFailure(w, "The settings file could not be written", startupError->message, true);
    };
    // Started hidden, only the panel icon shows: the start-up runs without waiting for the window,
    // which comes up should no panel show the icon.
    const bool startHidden = config->GetStartHiddenInPanel();
    auto startOnce = onFirstForeground(**app, startup);
    if (startHidden) toolkit::RunOnMain(startOnce);
    // SIGTERM, SIGINT or SIGHUP: quit as if the user closed the main window.
    std::weak_ptr<toolkit::App> weakApp = *app;
    xcmd::OnTermination([weakWindow, weakApp](int) {
        toolkit::RunOnMain([weakWindow, weakApp] {
            if (auto w = weakWindow.lock(); w && !w->Closed()) {
                w->Close();
            } else if (auto a = weakApp.lock()) {
                a->Quit();
            }
        });
    });
#ifdef ZTNA_AUTOMATION
    toolkit::StartAutomation(*app);
#endif
    StartAccessibilityInBackground(*app, logger);
    StartPanelIconInBackground(window, config, std::make_shared<xlog::Logger>(logger), startHidden,
                               [weakWindow, startHidden](bool hostPresent) {
                                   auto w = weakWindow.lock();
                                   if (startHidden && !hostPresent && w && !w->Closed()) w->Show();
                               });
    if (!startHidden) window->Show();
    auto ran = (*app)->Run();
    StopAccessibility();
    StopPanelIcon();
    StopAppearance();
    // A stage still waiting on its request is left behind; nothing of it reaches the ended loop.
    abandonStartupWork();
    // The exit is under way: a signal now changes nothing, a second one ends the process at once.
    xcmd::OnTermination([](int) {});
    // Nothing will look after the tunnels any more; they go before the logs are flushed at exit.
    std::vector<std::string> ended;
    for (pid_t pid : xcmd::EndSupervisedChildren()) ended.push_back(std::to_string(pid));
    if (!ended.empty()) logger.Info("ended tunnel processes", {xlog::Strs("pids", ended)});
    if (!ran) return util::Fail("error starting application: " + ran.error());
    return {};
}

}  // namespace ui
