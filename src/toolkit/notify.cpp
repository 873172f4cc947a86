// Desktop notifications. A desktop bus without a notification service can take many seconds
// to answer, so notifications are handed to one worker thread and the caller never waits;
// a failure is logged at debug and forgotten. Without a session bus nothing reaches the
// notification library: it would start a bus of its own (X11 autolaunch) that outlives the
// client, one more for every start.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "toolkit/loop.h"
#include "toolkit/log.h"

#ifdef __APPLE__
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#else
#include <libnotify/notify.h>
#include <sys/stat.h>

#include <cstdlib>
#endif

namespace toolkit::detail {
namespace {

constexpr size_t kMaxQueued = 32;

struct Job {
    std::string appName;
    Notification notification;
};

struct Worker {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> queue;
    bool busy = false;
    bool started = false;
};

// Never destroyed: the worker may still be inside a bus call when the process exits.
Worker& worker() {
    static Worker* value = new Worker();
    return *value;
}

#ifdef __APPLE__
std::string appleQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

void show(const Job& job) {
    const std::string script = "display notification " + appleQuoted(job.notification.Content) + " with title " +
                               appleQuoted(job.notification.Title);
    const char* argv[] = {"osascript", "-e", script.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "osascript", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        LogDebug("desktop notification not shown: osascript did not start");
        return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
}
#else
// A bus the library would reach without starting one: the address in the environment, or
// the per-user bus socket in the runtime directory (what the library tries before it falls
// back to starting a bus).
bool sessionBusExists() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat info {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

void show(const Job& job) {
    if (!sessionBusExists()) {
        LogDebug("desktop notification not shown: no session bus");
        return;
    }
    if (!notify_is_initted() && !notify_init(job.appName.c_str())) {
        LogDebug("desktop notification not shown: notifications unavailable");
        return;
    }
    NotifyNotification* note =
        notify_notification_new(job.notification.Title.c_str(), job.notification.Content.c_str(), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(note, &error)) {
        LogDebug(std::string("desktop notification not shown: ") + (error ? error->message : "no answer"));
    }
    if (error) g_error_free(error);
    g_object_unref(G_OBJECT(note));
}
#endif

void run() {
    Worker& w = worker();
    while (true) {
        Job job;
        {
            std::unique_lock lock(w.mutex);
            w.changed.wait(lock, [&] { return !w.queue.empty(); });
            job = std::move(w.queue.front());
            w.queue.pop_front();
            w.busy = true;
        }
        show(job);
        {
            std::lock_guard lock(w.mutex);
            w.busy = false;
        }
        w.changed.notify_all();
    }
}

}  // namespace

void SendDesktopNotification(const std::string& appName, const Notification& notification) {
    Worker& w = worker();
    {
        std::lock_guard lock(w.mutex);
        if (w.queue.size() >= kMaxQueued) {
            LogDebug("desktop notification dropped: too many waiting for the notification service");
            w.queue.pop_front();
        }
        w.queue.push_back({appName, notification});
        if (!w.started) {
            try {
                // Detached, one for the process: a bus call may hang for many seconds, and exit
                // must not wait for it. The worker state is never destroyed; the process end
                // ends the thread.
                std::thread(run).detach();
                w.started = true;
            } catch (const std::system_error& e) {
                // No room for a thread now: this one is dropped, a later one tries again.
                w.queue.clear();
                LogDebug(std::string("desktop notification not shown: ") + e.what());
                return;
            }
        }
    }
    w.changed.notify_all();
}

bool WaitNotificationsIdle(int timeoutMs) {
    Worker& w = worker();
    std::unique_lock lock(w.mutex);
    return w.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return w.queue.empty() && !w.busy; });
}

}  // namespace toolkit::detail
