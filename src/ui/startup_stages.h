// The start-up stages of the initialization screen: client release check, tunnel program,
// destination list, group selection. Each shows its progress line, does its network and disk
// work on the start-up worker and then continues on the user-interface thread, where its
// dialogs and the later stages run.
//
// Threads: the widgets, the settings and the list are touched on the user-interface thread
// only; the worker gets copies of what it needs. StartupWorker: idle -> running a job -> idle,
// until Abandon; from then on no result reaches the user-interface thread and the thread ends
// after its current job (see startup_stages.cpp for why it is not joined). The worker has a
// thread only while it has jobs.
#pragma once

#include <functional>
#include <memory>

#include "config/config.h"
#include "connections/connection.h"
#include "toolkit/container.h"
#include "toolkit/window.h"
#include "ugs/ugs.h"
#include "util/error.h"
#include "util/xlog/logger.h"
#include "ztr/ztr.h"

namespace ui {

inline constexpr const char* kStageClientUpdate = "Checking for client update";
inline constexpr const char* kStageCloudflared = "Checking for Cloudflared update";
inline constexpr const char* kStageConnections = "Reading in connections update";
inline constexpr const char* kStageGroups = "Checking for Cloudflare Groups update";

// The one worker of the start-up. Jobs run in the order given.
class StartupWorker {
public:
    StartupWorker();
    ~StartupWorker();
    StartupWorker(const StartupWorker&) = delete;
    StartupWorker& operator=(const StartupWorker&) = delete;

    // Runs `work` on the worker, then `then` with its result on the user-interface thread.
    template <class T>
    void Run(std::function<T()> work, std::function<void(T)> then) {
        post([this, work = std::move(work), then = std::move(then)] {
            auto result = std::make_shared<T>(work());
            handOver([then, result] { then(std::move(*result)); });
        });
    }

    // The event loop has ended: nothing more is handed over, and the thread ends once idle.
    void Abandon();

private:
    struct State;
    // Takes the jobs in order until none is left (or the worker was abandoned), then ends.
    static void runJobs(const std::shared_ptr<State>& state);
    void post(std::function<void()> job);
    void handOver(std::function<void()> fn);

    std::shared_ptr<State> state_;
};

// The process's start-up worker, made on first use.
StartupWorker& startupWorker();
// Called once the event loop has returned (see StartupWorker::Abandon); safe when none was made.
void abandonStartupWork();

// What every stage works with: the screen's stage area and the long-lived objects.
struct StageContext {
    toolkit::WindowPtr Window;
    toolkit::ContainerPtr StageArea;
    std::shared_ptr<config::Config> Config;
    std::shared_ptr<xlog::Logger> Log;
};

// Replaces the stage area's content by a sliding progress bar and the stage's text.
void showProgress(const StageContext& stage, const char* text);

// Stage 1: the release information, then the client update check (its dialog does not wait).
void ztrDownload(const StageContext& stage, std::function<void(util::Result<ztr::ClientInformation>)> then);

// Stage 2: keeps the tunnel program current unless the settings turn that off; a failure is
// logged and shown.
void cloudflaredDownload(const StageContext& stage, const ztr::Cflts& cflts, std::function<void()> then);

// Stage 3: creates the settings' list file (ConnectionList) empty when it is missing, then loads
// it with the settings' key file (Keyfile). When it cannot be loaded the list is empty and
// marked not loaded, so that it never saves over the unreadable file.
void connectionListRead(const StageContext& stage,
                        std::function<void(std::shared_ptr<connections::ConnectionList>)> then);

// Stage 4: fetches and opens the group selection document; after a failure it is empty.
void ugsflaredDownload(const StageContext& stage, std::function<void(std::shared_ptr<ugs::UrlGroupSelection>)> then);

// Starts every destination marked to start with the application; a failed one is logged and
// marked failed, the others still start.
void autoStart(connections::ConnectionList& list, const config::Config& config, const xlog::Logger& logger);

}  // namespace ui
