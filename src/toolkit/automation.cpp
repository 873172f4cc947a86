/*
 * Answers one-line requests from a Unix socket on its own thread and posts the work on windows to
 * the user-interface thread. A request passes from serve to answer, which reads it, to handle,
 * which checks verb and arguments, and through onMain, whose Pending carries the reply back. Both
 * threads share stopping_ and pending_ under mutex_, and a pipe wakes the server thread out of
 * poll. StopAutomation joins that thread from the user-interface thread, so it first abandons a
 * verb still waiting; otherwise each would wait for the other.
 */
#include "toolkit/automation.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/log.h"
#include "toolkit/loop.h"
#include "toolkit/mainthread.h"
#include "toolkit/test_driver.h"

namespace toolkit {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// How long a verb may wait for the user-interface thread, and a client for its request line.
constexpr auto kMainTimeout = 30s;
constexpr int kRequestTimeoutMs = 10000;
// Tested before each read of up to 4096 bytes, so a request can end up to 4095 bytes above it.
constexpr size_t kMaxRequest = 64 * 1024;

json failure(const std::string& message) { return {{"ok", false}, {"error", message}}; }

// To be called straight after the failing call, since another call in between may change errno.
std::string lastError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Takes a whole string of digits only: "12" gives 12, while "", "12a", "-1" and a value too large
// for int give nothing.
std::optional<int> number(const std::string& text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// The shown windows, in the application's order.
std::vector<WindowPtr> shownWindows(const App& app) {
    std::vector<WindowPtr> shown;
    for (const auto& window : app.Windows()) {
        if (window->Shown() && !window->Closed()) shown.push_back(window);
    }
    return shown;
}

// What `query` and `index` name across every shown window, windows in order.
std::optional<std::pair<WindowPtr, Hit>> locate(const App& app, const std::string& query, int index) {
    // Pick turns the query and index into one position counted over all shown windows; a negative
    // one names nothing.
    int pick = testing::Driver::Pick(query, index);
    if (pick < 0) return std::nullopt;
    for (const auto& window : shownWindows(app)) {
        const auto found = testing::Driver::Matching(window->LastHits(), query);
        if (pick < static_cast<int>(found.size())) return std::pair{window, found[pick]};
        // Skips this window's matches. With pick 3 and two matches in the first window, 1 is left,
        // the second match of the next window.
        pick -= static_cast<int>(found.size());
    }
    return std::nullopt;
}

// The window the keyboard goes to: the one with a focused widget, else the newest shown one.
WindowPtr keyboardWindow(const App& app) {
    const auto shown = shownWindows(app);
    // Backwards, so that of several windows with a focused widget the newest is taken.
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        if ((*it)->Focused()) return *it;
    }
    return shown.empty() ? nullptr : shown.back();
}

json widgets(const App& app) {
    json list = json::array();
    for (const auto& window : shownWindows(app)) {
        // A copy, as the sort must not reorder the window's own list.
        std::vector<Hit> hits = window->LastHits();
        // Reading order: top to bottom, then left to right within the same Y. Widgets at the same
        // place keep the order in which the window listed them.
        std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
            return a.Area.Y != b.Area.Y ? a.Area.Y < b.Area.Y : a.Area.X < b.Area.X;
        });
        for (const auto& hit : hits) {
            json item = {{"window", window->Title()},
                         {"kind", hit.Kind},
                         {"text", hit.Text},
                         {"icon", std::string(IconName(hit.IconShown))},
                         {"enabled", hit.Enabled},
                         {"reachable", !hit.Blocked},
                         {"rect", {hit.Area.X, hit.Area.Y, hit.Area.Width, hit.Area.Height}}};
            // Check boxes and radio options show their state as the ticked or empty box.
            if (hit.Kind == "check" || hit.Kind == "radio") item["checked"] = hit.IconShown == Icon::CheckBoxTicked;
            list.push_back(std::move(item));
        }
    }
    return {{"ok", true}, {"widgets", std::move(list)}};
}

json notShown(const std::string& query, int index) {
    return failure("no visible widget " + query + (index > 0 ? " (" + std::to_string(index) + ")" : ""));
}

// Owns the listening descriptor, the wake pipe, the thread and the socket file. The device and
// inode in bound_ identify that file when it is time to remove it.
class Server {
public:
    Server(std::weak_ptr<App> app, std::string path, int listener, struct stat bound)
        : app_(std::move(app)), path_(std::move(path)), listener_(listener), bound_(bound) {}

    ~Server() {
        // The thread polls these descriptors, so it has to be finished before they are closed.
        // Without a started thread there is nothing to stop.
        if (thread_.joinable()) {
            Stop();
            thread_.join();
        }
        if (listener_ >= 0) close(listener_);
        if (wake_[0] >= 0) close(wake_[0]);
        if (wake_[1] >= 0) close(wake_[1]);
        // Only the socket made here: the path may have been replaced since.
        struct stat now {};
        if (lstat(path_.c_str(), &now) == 0 && now.st_dev == bound_.st_dev && now.st_ino == bound_.st_ino) {
            unlink(path_.c_str());
        }
    }

    bool Start() {
        // Non-blocking, so the write in Stop cannot hang. On failure no thread exists and the
        // destructor still releases the listener and the file.
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            LogError(lastError("automation: cannot make a pipe"));
            return false;
        }
        thread_ = std::thread([this] { serve(); });
        return true;
    }

    // Can be called twice, as StopAutomation and then the destructor do; an answer already given
    // is not replaced.
    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            // Done under the same lock in which onMain tests stopping_ and stores pending_: either
            // onMain sees the stop, or the stop sees its Pending.
            if (pending_) pending_->abandon();
        }
        changed_.notify_all();
        const char byte = 0;
        // The byte is never read back, so the pipe stays readable and ends each later poll as
        // well, in serve and in answer.
        [[maybe_unused]] auto written = write(wake_[1], &byte, 1);
    }

private:
    // A verb's answer from the user-interface thread.
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<json> answer;
        void finish(json value) {
            {
                std::lock_guard lock(mutex);
                // The first answer stands: a verb that finishes after abandon changes nothing.
                if (!answer) answer = std::move(value);
            }
            done.notify_all();
        }
        void abandon() { finish(failure("the client is ending")); }
    };

    void serve() {
        for (;;) {
            // Waits without a time limit for a client or the stop byte. Connections are handled
            // one after another, so a long wait verb holds up the next client.
            pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                LogError(lastError("automation: poll"));
                return;
            }
            // Looked at before the listener, so a stop wins over a client that is also waiting.
            if (fds[1].revents) return;
            const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            answer(connection);
            close(connection);
        }
    }

    void answer(int connection) {
        std::string request;
        // A request may arrive in pieces, so reading goes on until a newline, the size limit or
        // the end of the stream.
        while (request.find('\n') == std::string::npos && request.size() < kMaxRequest) {
            pollfd fds[2] = {{connection, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(fds, 2, kRequestTimeoutMs) <= 0 || fds[1].revents) return;
            char buffer[4096];
            const ssize_t got = read(connection, buffer, sizeof buffer);
            // A client that closes its sending side without a newline still gets an answer to what
            // it sent.
            if (got <= 0) break;
            request.append(buffer, static_cast<size_t>(got));
        }
        // Bytes after the first newline are dropped; without one, the whole text is the request.
        request = request.substr(0, request.find('\n'));
        // Widget texts hold whatever a tunnel printed: bytes that are not UTF-8 are sent as U+FFFD,
        // as the window draws them, instead of making the encoder throw.
        const std::string line = handle(request).dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
        for (size_t sent = 0; sent < line.size();) {
            // May send only part of the line, hence the loop. MSG_NOSIGNAL turns a client that has
            // gone away into an error instead of a SIGPIPE that would end the process.
            const ssize_t n = send(connection, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }

    json handle(const std::string& request) {
        std::vector<std::string> args;
        try {
            // Both broken JSON and an array holding something other than strings throw, and both
            // end in the same failure.
            args = json::parse(request).get<std::vector<std::string>>();
        } catch (const std::exception&) {
            return failure("a request is a JSON array of strings");
        }
        if (args.empty()) return failure("no verb");
        const std::string verb = args[0];
        // From here args holds the arguments alone, so want(1, 2) for tap means a text and an
        // optional index.
        args.erase(args.begin());
        const auto want = [&](size_t low, size_t high) { return args.size() >= low && args.size() <= high; };

        if (verb == "widgets" && want(0, 0)) {
            return onMain([](const AppPtr& app) { return widgets(*app); });
        }
        if (verb == "tap" && want(1, 2)) {
            // A missing index counts as 0, which differs from an unreadable one, refused below.
            const auto given = args.size() == 2 ? number(args[1]) : std::optional<int>(0);
            if (!given) return failure("the index is a number from 0");
            return onMain([query = args[0], index = *given](const AppPtr& app) {
                // Located on the user-interface thread within the same piece of work as the tap,
                // so the place comes from the newest hits.
                auto target = locate(*app, query, index);
                if (!target) return notShown(query, index);
                testing::Driver(app, target->first).TapAt(target->second.Area.Center());
                return json{{"ok", true}};
            });
        }
        if (verb == "type" && want(1, 1)) {
            return onMain([text = args[0]](const AppPtr& app) {
                WindowPtr window = keyboardWindow(*app);
                // Stricter than key: keyboardWindow falls back to the newest window, but text
                // needs a focused widget to go to.
                if (!window || !window->Focused()) return failure("no entry has the keyboard");
                testing::Driver(app, window).Type(text);
                return json{{"ok", true}};
            });
        }
        if (verb == "set" && want(2, 2)) {
            // Refused here, before any work is posted, if the prefix is missing or Pick finds no
            // position in the name.
            if (!args[0].starts_with("entry:") || testing::Driver::Pick(args[0], 0) < 0) {
                return failure("set takes entry:N and the text");
            }
            return onMain([query = args[0], text = args[1]](const AppPtr& app) {
                auto target = locate(*app, query, 0);
                if (!target) return notShown(query, 0);
                // Succeeds only if the entry shows the text afterwards, so the client learns when
                // an entry altered or rejected it.
                if (!testing::Driver(app, target->first).ReplaceText(target->second, text)) {
                    return failure(query + " does not show the text typed into it");
                }
                return json{{"ok", true}};
            });
        }
        if (verb == "key" && want(1, 1)) {
            if (!testing::Driver::KeyByName(args[0])) return failure("unknown key " + args[0]);
            return onMain([name = args[0]](const AppPtr& app) {
                WindowPtr window = keyboardWindow(*app);
                if (!window) return failure("no window is shown");
                testing::Driver(app, window).PressKeyNamed(name);
                return json{{"ok", true}};
            });
        }
        if (verb == "close" && want(1, 1)) {
            return onMain([title = args[0]](const AppPtr& app) {
                for (const auto& window : shownWindows(*app)) {
                    // The first shown window with exactly this title is asked to close; others of
                    // the same title are left.
                    if (window->Title() != title) continue;
                    detail::WindowLoop::CloseRequested(*window);
                    return json{{"ok", true}};
                }
                return failure("no window " + title);
            });
        }
        if (verb == "wait" && want(2, 2)) {
            const auto seconds = number(args[1]);
            if (!seconds) return failure("the time-out is a whole number of seconds");
            return waitFor(args[0], std::chrono::seconds(*seconds));
        }
        return failure("unknown verb or wrong arguments: " + verb);
    }

    // Runs `verb` on the user-interface thread and waits for its answer.
    template <class Verb>
    json onMain(Verb verb) {
        // Shared with the posted work, which may run after the wait below has timed out and must
        // still find somewhere to put its answer.
        auto pending = std::make_shared<Pending>();
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return failure("the client is ending");
            pending_ = pending;
        }
        // Holds the application weakly, so queued work does not keep it alive; if it is gone, the
        // waiting side is told at once.
        RunOnMain([pending, app = app_, verb = std::move(verb)] {
            if (auto locked = app.lock()) {
                pending->finish(verb(locked));
            } else {
                pending->abandon();
            }
        });
        std::unique_lock lock(pending->mutex);
        // The predicate covers an answer that came before the wait began and wake-ups without one.
        const bool answered = pending->done.wait_for(lock, kMainTimeout, [&] { return pending->answer.has_value(); });
        json result = answered ? *pending->answer : failure("the user-interface thread did not answer in time");
        // Released before mutex_ is taken: Stop locks mutex_ first and then the Pending's mutex,
        // so holding both here in the opposite order could deadlock.
        lock.unlock();
        std::lock_guard serverLock(mutex_);
        pending_.reset();
        return result;
    }

    // Looks first and checks the deadline afterwards, so a time-out of 0 still looks once. Each
    // look is a separate piece of posted work, which leaves the user-interface thread free to draw
    // in between.
    json waitFor(const std::string& query, std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            json shown = onMain([query](const AppPtr& app) {
                return json{{"ok", locate(*app, query, 0).has_value()}};
            });
            if (shown.value("ok", false)) return shown;
            // Not being shown yet is a plain false without a text; an error means stopping or no
            // answer from the thread, and trying again would not help.
            if (shown.contains("error")) return shown;
            if (std::chrono::steady_clock::now() >= deadline) return failure("not shown in time: " + query);
            // Frames come after input or posted work; look again shortly.
            std::unique_lock lock(mutex_);
            // Sleeps on changed_ so that Stop cuts the pause short.
            if (changed_.wait_for(lock, 50ms, [&] { return stopping_; })) return failure("the client is ending");
        }
    }

    std::weak_ptr<App> app_;
    std::string path_;
    int listener_ = -1;
    struct stat bound_ {};
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::shared_ptr<Pending> pending_;
};

// User-interface thread only. Never destroyed: a process that exits without ending the loop
// must not wait at exit for the server thread.
std::unique_ptr<Server>& server() {
    static auto* value = new std::unique_ptr<Server>();
    return *value;
}

// Strictly less, to leave room for the closing zero byte: with the 108 bytes of Linux, 107
// characters fit.
bool fits(const std::string& path) { return path.size() < sizeof(sockaddr_un{}.sun_path); }

// Makes the listening socket at `path`, owner-only from the start: it is bound in a private
// directory next to the path, restricted there, then renamed into place.
std::optional<int> listenAt(const std::string& path, struct stat* bound) {
    struct stat existing {};
    // lstat does not follow links, so a symbolic link at the path counts as something that is not
    // a socket and is refused.
    if (lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode) || existing.st_uid != geteuid()) {
            LogError("automation: " + path + " exists and is not a socket of this user; not serving");
            return std::nullopt;
        }
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // A socket file outlives its process. Only a successful connect shows that someone still
        // listens; otherwise the rename below replaces the file.
        const bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0) close(probe);
        if (live) {
            LogError("automation: " + path + " is served by another process; not serving");
            return std::nullopt;
        }
    }
    const size_t slash = path.rfind('/');
    // "/tmp/a.sock" gives "/tmp", "/a.sock" gives "/" because at least one character is kept, and
    // a bare name gives the current directory.
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, std::max<size_t>(slash, 1));
    // Beside the final path, since rename cannot move a file to another file system. mkdtemp
    // replaces the X's in place and makes the directory for this user only.
    std::string temporary = dir + "/.ztna-automation-XXXXXX";
    if (!mkdtemp(temporary.data())) {
        LogError(lastError("automation: cannot make a directory in " + dir));
        return std::nullopt;
    }
    const std::string staged = temporary + "/socket";
    // The staged name is the longer one for short file names: it adds 31 characters to the
    // directory, so on Linux a directory of 76 characters fits and one of 77 does not.
    if (!fits(staged) || !fits(path)) {
        rmdir(temporary.c_str());
        LogError("automation: the socket path is too long: " + path);
        return std::nullopt;
    }
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, staged.c_str(), sizeof address.sun_path - 1);
    // Filled at the failing step, before the clean-up calls can change errno. Each step runs only
    // if those before it succeeded.
    std::string failed;
    if (listener < 0) {
        failed = lastError("socket");
    } else if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        failed = lastError("bind");
    } else if (chmod(staged.c_str(), 0600) != 0) {
        failed = lastError("chmod");
    } else if (listen(listener, 8) != 0) {
        failed = lastError("listen");
    } else if (rename(staged.c_str(), path.c_str()) != 0) {
        failed = lastError("rename to " + path);
    } else if (lstat(path.c_str(), bound) != 0) {
        failed = lastError("lstat");
    }
    // Does nothing after a successful rename; after a failure it empties the directory so that
    // rmdir can remove it.
    unlink(staged.c_str());
    rmdir(temporary.c_str());
    if (!failed.empty()) {
        if (listener >= 0) close(listener);
        LogError("automation: " + failed);
        return std::nullopt;
    }
    return listener;
}

}  // namespace

void StartAutomation(const AppPtr& app) {
    const char* variable = std::getenv("ZTNA_AUTOMATION_SOCKET");
    // An empty variable counts as none, and a second call while a server runs is ignored.
    if (!variable || !*variable || server()) return;
    const std::string path = variable;
    struct stat bound {};
    const auto listener = listenAt(path, &bound);
    if (!listener) return;
    auto started = std::make_unique<Server>(app, path, *listener, bound);
    // On failure the unique_ptr destroys the Server, which closes the listener and removes the
    // socket file.
    if (!started->Start()) return;
    LogDebug("automation: serving on " + path);
    server() = std::move(started);
}

namespace detail {

void StopAutomation() {
    if (!server()) return;
    // The reset then joins the thread and removes the socket file; server() is empty again and a
    // later StartAutomation can serve anew.
    server()->Stop();
    server().reset();
}

}  // namespace detail
}  // namespace toolkit
