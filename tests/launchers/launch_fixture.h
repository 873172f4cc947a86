// A sandbox for launching outside programs: TMPDIR and PATH point into a temporary directory
// whose recording programs write their arguments to files, and a desktop that records what
// reaches the clipboard and the notifications.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connections/launchers.h"
#include "support/testutil.h"

namespace launchtest {

using testutil::ScopedEnv;

struct Notification {
    std::string title, body;
    bool operator==(const Notification&) const = default;
};

struct RecordingDesktop {
    struct State {
        std::mutex mutex;
        std::vector<std::string> clipboard;
        std::vector<Notification> notifications;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    connections::Desktop Desktop() const {
        auto s = state;
        return {[s](const std::string& text) {
                    std::lock_guard lock(s->mutex);
                    s->clipboard.push_back(text);
                },
                [s](const std::string& title, const std::string& body) {
                    std::lock_guard lock(s->mutex);
                    s->notifications.push_back({title, body});
                }};
    }
    std::vector<std::string> Clipboard() const {
        std::lock_guard lock(state->mutex);
        return state->clipboard;
    }
    std::vector<Notification> Notifications() const {
        std::lock_guard lock(state->mutex);
        return state->notifications;
    }
};

class LaunchSandbox : public ::testing::Test {
protected:
    testutil::TempDir sandbox;
    std::filesystem::path bin = sandbox / "bin";
    std::filesystem::path records = sandbox / "records";
    std::filesystem::path tmp = sandbox / "tmp";
    ScopedEnv tmpdir{"TMPDIR", tmp.string()};
    ScopedEnv path{"PATH", (sandbox / "bin").string() + ":/usr/bin:/bin"};
    RecordingDesktop desktop;
    testutil::LogCapture log;

    void SetUp() override {
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(records);
    }

    // A program named `name` in the sandbox's bin directory that records its arguments
    // (NUL-separated) in records/<name>, then runs `then` (shell text) and exits with `code`.
    std::string Recorder(const std::string& name, int code = 0, const std::string& then = "") {
        auto program = bin / name;
        auto record = records / name;
        testutil::WriteFile(program, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + record.string() + ".part'\n/bin/mv '" +
                                         record.string() + ".part' '" + record.string() + "'\n" + then + "\nexit " +
                                         std::to_string(code) + "\n");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        return program.string();
    }

    // The arguments `name` was started with, once it has recorded them.
    std::optional<std::vector<std::string>> Recorded(const std::string& name) const {
        auto record = records / name;
        if (!testutil::WaitFor([&] { return std::filesystem::exists(record); })) return std::nullopt;
        std::vector<std::string> args;
        std::string text = testutil::ReadFile(record), arg;
        for (char ch : text) {
            if (ch == '\0') {
                args.push_back(arg);
                arg.clear();
            } else {
                arg += ch;
            }
        }
        return args;
    }

    static connections::ConnectionPtr Connected(const std::string& name, const std::string& app) {
        auto c = std::make_shared<connections::Connection>();
        c->Name = name;
        c->AppType = app;
        c->IP = "127.0.0.1";
        c->Port = "2000";
        c->SapGui.SystemID = "00";
        c->SapGui.PortPrefix = "32";
        return c;
    }

    static unsigned Mode(const std::filesystem::path& file) {
        struct stat info {};
        ::stat(file.c_str(), &info);
        return info.st_mode & 07777;
    }

    // The file the opener was started with, once it has recorded it; empty when it was not
    // started with exactly one argument.
    std::string Opened() const {
        auto args = Recorded("xdg-open");
        return args && args->size() == 1 ? args->front() : std::string();
    }

    // A generated file's path with its six random characters as "XXXXXX"
    // (".../Build-a1B2c3.rdp" -> ".../Build-XXXXXX.rdp"); the path as it is when it has none.
    static std::string Masked(const std::string& path) {
        auto dash = path.rfind('-');
        auto dot = path.rfind('.');
        if (dash == std::string::npos || dot != dash + 7) return path;
        for (size_t i = dash + 1; i < dot; ++i) {
            if (!std::isalnum(static_cast<unsigned char>(path[i]))) return path;
        }
        return path.substr(0, dash + 1) + "XXXXXX" + path.substr(dot);
    }

    // The names in the temporary directory, sorted (none when it does not exist).
    std::vector<std::string> TempNames() const {
        std::vector<std::string> names;
        if (!std::filesystem::exists(tmp)) return names;
        for (auto& entry : std::filesystem::directory_iterator(tmp)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace launchtest
