/*
 * Runs the start-up as a chain of callbacks: the client update check, the cloudflared download,
 * the reading of the connection list, the optional group document, then the first working screen
 * and the auto-start. Each stage is handed the step that follows it, and a StageContext carries
 * the window, stage area, settings and logger along the chain. A failed update check does not end
 * the chain; it goes straight to reading the list. Closing the window is guarded separately, by a
 * question that appears while tunnels run.
 */
#include "ui/initialization.h"

#include <utility>

#include "build/settings.h"
#include "toolkit/toolkit.h"
#include "ui/app.h"
#include "ui/data/logo.h"
#include "ui/data/options.h"
#include "ui/group_panels.h"
#include "ui/main_window.h"
#include "ui/panel_icon.h"
#include "ui/notices.h"
#include "ui/startup_stages.h"
#include "ui/tunnel_supervision.h"

namespace ui {

namespace {

// The logo about a third of the way down, the stage area below it.
toolkit::WidgetPtr initializationLayout(const toolkit::ContainerPtr& stageArea) {
    auto logo = toolkit::NewBorder(nullptr, nullptr, nullptr, nullptr,
                                   {toolkit::NewCenter({toolkit::NewVBox({data::OrvaneCloudflareLogo()})})});
    return toolkit::NewVBox({toolkit::NewSpacer(), logo, toolkit::NewSpacer(), stageArea, toolkit::NewSpacer()});
}

void show(const toolkit::ContainerPtr& container, toolkit::WidgetPtr screen) {
    container->SetObjects({std::move(screen)});
    container->Refresh();
}

// Steps after the list is read: close handler, presets, group selection, the next screen and
// the auto-start.
void afterList(const StageContext& stage, const toolkit::ContainerPtr& container,
               const std::shared_ptr<connections::ConnectionList>& list) {
    auto log = stage.Log;
    // The window's close handler keeps the reconnection until the client ends.
    auto tunnels = superviseTunnels(stage.Window, stage.Config, log);
    // Reconnection is cancelled before onExit kills the processes, so that no tunnel is brought
    // back during the shutdown. The handler owns the list and the supervision, which keeps both
    // alive as long as the window holds it.
    stage.Window->SetOnClosed([list, log, tunnels] {
        tunnels->CancelAll();
        onExit(*list, *log);
    });
    confirmQuitWithTunnels(stage.Window, list);
    // Presets must be in the list before finish runs, because the main view builds its tree from
    // the tags of the destinations present at that time.
    list->AddPresets(*log);

    // The common end of both branches below. A null document means that group selection is off,
    // which always leads to the main view.
    auto finish = [stage, container, list](std::shared_ptr<ugs::UrlGroupSelection> document) {
        data::ApplicationOptions app{stage.Window, container, list, document, stage.Config, stage.Log};
        auto& config = *stage.Config;
        if (document && config.UrlGroupSelection && config.UrlGroupSelection->GetShow()) {
            stage.Log->Debug("showing initial ugs");
            show(container, UrlGroupSelectionInitialPanel(app));
            toolkit::NewInformation(kGroupSelectionInfoTitle, kGroupSelectionInfoText, stage.Window)->ShowInTurn();
            // Cleared as soon as the panel is shown, not on "Continue", so quitting from the panel
            // does not bring it back at the next start. If the save fails, the panel can appear
            // again unless a later save writes the flag.
            config.UrlGroupSelection->SetShow(false);
            if (auto saved = config.Save(); !saved) stage.Log->Debug("error saving UGS show: " + saved.error().message);
        } else {
            show(container, mainWindow(app));
        }
        PanelIconFollow(app);
        // Last, so a screen is in place before tunnels start; this also happens while the
        // first-use panel is still waiting for "Continue".
        autoStart(*list, config, *stage.Log);
    };

    if (build::URL_GROUP_SELECTION_URL.empty()) {
        stage.Log->Debug("ugs disabled");
        finish(nullptr);
        return;
    }
    stage.Log->Debug("ugs enabled");
    // The document has to be non-null here. Its name table is inverted first, so that the sync and
    // the selection box work on the same form of it, and the sync comes before finish so that the
    // tree includes its destinations.
    ugsflaredDownload(stage, [stage, list, finish](std::shared_ptr<ugs::UrlGroupSelection> document) {
        stage.Log->Debug("ugs retrieved");
        ugs::InvertNameTranslation(*document);
        list->SyncUGS(*document, *stage.Log, *stage.Config);
        finish(std::move(document));
    });
}

void readConnections(const StageContext& stage, const toolkit::ContainerPtr& container) {
    stage.Log->Info("loading in connections...");
    connectionListRead(stage, [stage, container](std::shared_ptr<connections::ConnectionList> list) {
        afterList(stage, container, list);
    });
}

}  // namespace

void confirmQuitWithTunnels(const toolkit::WindowPtr& window,
                            const std::shared_ptr<connections::ConnectionList>& list) {
    // The callbacks below are stored in the window itself; a strong pointer in them would keep the
    // window alive through its own handlers.
    std::weak_ptr<toolkit::Window> weakWindow = window;
    // Shared because askToQuit is copied into both the close intercept and the shortcut, and both
    // copies must see the same flag.
    auto asking = std::make_shared<bool>(false);
    auto askToQuit = [weakWindow, list, asking] {
        auto shown = weakWindow.lock();
        if (!shown) return;
        int running = 0;
        // Counts only live processes: of three destinations, one never started, one ended and one
        // running, the result is 1.
        for (const auto& [id, connection] : list->Connections)
            running += connection && connection->Cmd && !connection->Cmd->Exited() ? 1 : 0;
        if (running == 0) return shown->Close();
        if (*asking) return;
        *asking = true;
        const std::string question = running == 1
                                         ? "1 tunnel is running. Quit and stop it?"
                                         : std::to_string(running) + " tunnels are running. Quit and stop them?";
        // Either answer clears the flag, so after "Cancel" the next attempt to close asks again.
        // The window is locked anew because it may have gone while the question was open.
        toolkit::NewCustomConfirm(
            std::string("Quit ") + kMainWindowTitle, "Quit", "Cancel", toolkit::NewLabel(question),
            [weakWindow, asking](bool quit) {
                *asking = false;
                if (auto w = weakWindow.lock(); quit && w) w->Close();
            },
            shown)
            ->Show();
    };
    // Closing the window may only hide it, in the panel; Control+Q always quits.
    window->SetCloseIntercept([weakWindow, askToQuit] {
        if (auto w = weakWindow.lock(); w && CloseToPanel(w)) return;
        askToQuit();
    });
    window->AddShortcut({'Q', toolkit::ModControl}, askToQuit);
}

void initializationScreen(const toolkit::WindowPtr& window, const toolkit::ContainerPtr& container,
                          const std::shared_ptr<config::Config>& config, const xlog::Logger& logger) {
    // The logger is copied into shared ownership, as the stages go on after this function and the
    // caller's reference may have ended. StageArea starts empty and is the same object the layout
    // shows, so what a stage puts there appears on the screen.
    StageContext stage{window, toolkit::NewBorder(nullptr, nullptr, nullptr, nullptr), config,
                       std::make_shared<xlog::Logger>(logger)};
    show(container, initializationLayout(stage.StageArea));

    ztrDownload(stage, [stage, container](util::Result<ztr::ClientInformation> info) {
        if (!info) {
            stage.Log->Error("error getting latest ztna client info; " + info.error().message);
            ShowFailure(stage.Window, "The client could not check for updates", "error fetching latest client info",
                        true);
            // Without the client information there are no cloudflared details to download from, so
            // that stage is skipped and the installed state is used as it is.
            readConnections(stage, container);
            return;
        }
        stage.Log->Info("checking for cloudflared update...");
        cloudflaredDownload(stage, info->Cflts, [stage, container] { readConnections(stage, container); });
    });
}

}  // namespace ui
