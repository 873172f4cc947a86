#include "ui/startup_stages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "build/settings.h"
#include "cloudflared/update.h"
#include "toolkit/toolkit.h"
#include "ui/notices.h"
#include "ui/update_dialog.h"
#include "util/xos/dir.h"

namespace ui {

struct StartupWorker::State {
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    bool running = false;  // a thread is taking the jobs
    bool abandoned = false;
};

// An idle worker holds no thread.
void StartupWorker::runJobs(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    while (!state->abandoned && !state->jobs.empty()) {
        auto job = std::move(state->jobs.front());
        state->jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
    state->running = false;
}

StartupWorker::StartupWorker() : state_(std::make_shared<State>()) {}

StartupWorker::~StartupWorker() { Abandon(); }

void StartupWorker::post(std::function<void()> job) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->abandoned) return;
        state_->jobs.push_back(std::move(job));
        if (state_->running) return;  // the running thread takes it after the others
        state_->running = true;
    }
    try {
        // Detached on purpose: when the user closes the window, a job may be waiting on a
        // request that only its time-out ends (up to 30 s), and the process has to end at once.
        // The thread owns its share of the state, touches nothing of the window's, hands
        // nothing over once abandoned, and returns after its current job; the process ends
        // under it.
        std::thread(runJobs, state_).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the jobs run here, holding the window up meanwhile, rather than
        // being lost or ending the client; their results are handed over as usual.
        runJobs(state_);
    }
}

void StartupWorker::handOver(std::function<void()> fn) {
    // Under the lock, so that Abandon either comes first (nothing is posted) or waits for the
    // post to finish while the event loop's queue still exists.
    std::lock_guard lock(state_->mutex);
    if (!state_->abandoned) toolkit::RunOnMain(std::move(fn));
}

void StartupWorker::Abandon() {
    std::lock_guard lock(state_->mutex);
    state_->abandoned = true;
    state_->jobs.clear();
}

namespace {
StartupWorker* madeWorker = nullptr;  // user-interface thread only
}  // namespace

StartupWorker& startupWorker() {
    // Never destroyed: the detached thread's jobs refer to it until the process ends.
    if (!madeWorker) madeWorker = new StartupWorker();
    return *madeWorker;
}

void abandonStartupWork() {
    if (madeWorker) madeWorker->Abandon();
}

void showProgress(const StageContext& stage, const char* text) {
    auto line = toolkit::NewHBox({toolkit::NewProgressBarInfinite(), toolkit::NewLabel(text)});
    stage.StageArea->SetObjects({toolkit::NewCenter({line})});
    stage.StageArea->Refresh();
}

void ztrDownload(const StageContext& stage, std::function<void(util::Result<ztr::ClientInformation>)> then) {
    showProgress(stage, kStageClientUpdate);
    startupWorker().Run<util::Result<ztr::ClientInformation>>(
        [] { return ztr::GetLatestInfo(); },
        [stage, then = std::move(then)](util::Result<ztr::ClientInformation> info) {
            if (stage.Window->Closed()) return;  // the user left during the stage
            if (info) ztrCompareVersions(stage.Window, stage.Config, *stage.Log, *info);
            then(std::move(info));
        });
}

void cloudflaredDownload(const StageContext& stage, const ztr::Cflts& cflts, std::function<void()> then) {
    showProgress(stage, kStageCloudflared);
    if (stage.Config->Cloudflared && stage.Config->Cloudflared->GetNoUpdate()) {
        stage.Log->Debug("cloudflare update manual override enabled; skipping update check");
        then();
        return;
    }
    stage.Log->Debug("checking for cloudflared update...");
    startupWorker().Run<util::Result<void>>(
        [dir = stage.Config->GetDir(), log = *stage.Log, cflts] { return cloudflared::Update(dir, log, cflts); },
        [stage, then = std::move(then)](util::Result<void> updated) {
            if (stage.Window->Closed()) return;  // the user left during the stage
            if (!updated) {
                stage.Log->Error("error updating cloudflared; " + updated.error().message);
                ShowFailure(stage.Window, "The tunnel program could not be updated", "error updating cloudflared",
                            true);
            }
            then();
        });
}

namespace {

struct ListRead {
    std::shared_ptr<connections::ConnectionList> list;
    bool loaded = false;
};

ListRead readList(const std::string& path, const std::string& keyfile, const xlog::Logger& logger) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            logger.Debug("no connection file found at: " + path);
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0)
                logger.Error("error writing new connection file; " + xos::PathError("open", path, errno).message);
            else ::close(fd);
        } else {
            logger.Error("error reading connection file stat; " + xos::PathError("stat", path, errno).message);
        }
    }
    logger.Debug("loading in connections from " + path);
    auto list = connections::NewList(path, keyfile, logger);
    if (!list) {
        logger.Error("error loading in connection file; " + list.error().message);
        auto unread = std::make_shared<connections::ConnectionList>();
        unread->Loaded = false;
        unread->KeyFile = keyfile;
        return {unread, false};
    }
    return {std::make_shared<connections::ConnectionList>(std::move(*list)), true};
}

}  // namespace

void connectionListRead(const StageContext& stage,
                        std::function<void(std::shared_ptr<connections::ConnectionList>)> then) {
    showProgress(stage, kStageConnections);
    // The files the settings name: the key Initialize verified, the list the other screens save.
    const std::string path = stage.Config->ConnectionList;
    const std::string keyfile = stage.Config->Keyfile;
    startupWorker().Run<ListRead>([path, keyfile, log = *stage.Log] { return readList(path, keyfile, log); },
                                  [stage, then = std::move(then)](ListRead read) {
                                      if (stage.Window->Closed()) return;  // the user left during the stage
                                      if (!read.loaded)
                                          ShowFailure(stage.Window,
                                                      "Your destination list could not be read; it is left as it is",
                                                      "error loading in connection file", true);
                                      then(std::move(read.list));
                                  });
}

void ugsflaredDownload(const StageContext& stage, std::function<void(std::shared_ptr<ugs::UrlGroupSelection>)> then) {
    showProgress(stage, kStageGroups);
    stage.Log->Debug("Fetching UGS...");
    startupWorker().Run<util::Result<ugs::UrlGroupSelection>>(
        [url = build::URL_GROUP_SELECTION_URL, key = build::URL_GROUP_SELECTION_KEY] {
            return ugs::FetchandDecode(url, key);
        },
        [stage, then = std::move(then)](util::Result<ugs::UrlGroupSelection> fetched) {
            if (stage.Window->Closed()) return;  // the user left during the stage
            auto document = std::make_shared<ugs::UrlGroupSelection>();
            if (fetched) {
                *document = std::move(*fetched);
            } else {
                stage.Log->Error("error fetching and decode ugs; " + fetched.error().message);
                ShowFailure(stage.Window, "The group selection could not be read", fetched.error().message, true);
            }
            then(std::move(document));
        });
}

void autoStart(connections::ConnectionList& list, const config::Config& config, const xlog::Logger& logger) {
    const std::string binary = config.Cloudflared ? config.Cloudflared->Binary : std::string();
    for (const auto& [id, connection] : list.Connections) {
        if (!connection || !connection->OnStartup) continue;
        if (auto started = connection->StartCmd(binary, logger); !started) {
            logger.Error("error starting connection: " + started.error().message);
            (void)connection->SetState(connections::StatusFailed);
        }
    }
}

}  // namespace ui
