// The real client on a private Xvfb (client_on_display.h) with its automation socket, and the
// driver that talks to it: ztna-drive, run as root, who may open the user's 0600 socket.
// ZTNA_DRIVE_EXECUTABLE names ztna-drive.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "client_on_display.h"

namespace uitest {

using json = nlohmann::json;

struct Answer {
    int status = -1;
    json body;
};

// Runs ztna-drive with `args` and reads its answer.
inline Answer drive(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        std::vector<char*> argv = {const_cast<char*>(ZTNA_DRIVE_EXECUTABLE)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(ZTNA_DRIVE_EXECUTABLE, argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Answer answer;
    answer.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    answer.body = json::parse(out, nullptr, false);
    return answer;
}

class DrivenClient : public ClientOnPrivateDisplay {
protected:
    void SetUp() override {
        ClientOnPrivateDisplay::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // A directory of the user's own, as a test harness would choose.
        dir_ = base_ / "drive";
        fs::create_directories(dir_);
        ASSERT_EQ(chown(dir_.c_str(), uid_, gid_), 0);
        fs::permissions(dir_, fs::perms(0700));
        socket_ = (dir_ / "ztna.sock").string();
    }

    void startDriven(const std::vector<std::string>& env = {}) {
        extraEnv_ = {"ZTNA_AUTOMATION_SOCKET=" + socket_};
        extraEnv_.insert(extraEnv_.end(), env.begin(), env.end());
        startClient();
    }

    bool socketServed() {
        return testutil::WaitFor([&] {
            struct stat st {};
            return lstat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
        });
    }

    bool socketGone() const {
        struct stat st {};
        return lstat(socket_.c_str(), &st) != 0;
    }

    json widgets() { return drive({socket_, "widgets"}).body.value("widgets", json::array()); }

    // Waits until a widget of that kind and text is shown (any text when `text` is empty).
    bool waitForWidget(const std::string& kind, const std::string& text = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return testutil::WaitFor(
            [&] {
                for (const auto& widget : widgets()) {
                    if (widget["kind"] == kind && (text.empty() || widget["text"] == text)) return true;
                }
                return false;
            },
            timeout);
    }

    // Taps the first widget (top to bottom, then left to right) with exactly that text that the
    // mouse can reach, as the driver counts them: the top dialog's "OK", say.
    bool tapReachable(const std::string& text) {
        for (const auto& widget : widgets()) {
            if (widget["text"] == text && widget.value("reachable", false))
                return drive({socket_, "tap", text, "0"}).status == 0;
        }
        return false;
    }

    // The texts of the reachable labels, top to bottom: what the top dialog says while one shows.
    std::string reachableText(const json& shown) {
        std::string text;
        for (const auto& widget : shown) {
            if (widget["kind"] != "label" || !widget.value("reachable", false)) continue;
            if (!text.empty()) text += "\n";
            text += widget["text"].get<std::string>();
        }
        return text;
    }

    // Closes every dialog with "OK" as they come (one at a time, or the top one first) and
    // returns what each said, its labels joined by line ends, in that order.
    std::vector<std::string> dismissDialogs() {
        std::vector<std::string> messages;
        for (int guard = 0; guard < 20; ++guard) {
            const json shown = widgets();
            bool dialog = false;
            for (const auto& widget : shown) dialog = dialog || widget["kind"] == "dialog-title";
            if (!dialog) break;
            const std::string message = reachableText(shown);
            if (!tapReachable("OK")) break;
            messages.push_back(message);
            testutil::WaitFor([&] { return reachableText(widgets()) != message; });
        }
        return messages;
    }

    fs::path dir_;
    std::string socket_;
};

}  // namespace uitest
