// The headless set-up that the screen tests share: the display-free driver showing one
// container, a destination list of the test's own, settings in a temporary folder with the fake
// tunnel program, and the application logger captured at debug level.
//
// Threads: the test's thread; tunnels started by a test run their own reader and watchdog.
// Destruction ends every tunnel (no retry left, the process killed and its watchdog done), then
// unbinds the rows, whose callbacks refer to the list, drops the destinations and closes the window.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "config/config.h"
#include "connections/connection.h"
#include "support/testutil.h"
#include "toolkit/container.h"
#include "toolkit/test_driver.h"
#include "tunnel/tunnel_fixture.h"
#include "ui/data/options.h"
#include "ui/main_window.h"

namespace uitest {

// Neither running nor a zombie: the process was reaped.
inline bool ProcessGone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

struct UiFixture {
    testutil::TempDir dir;
    testutil::LogCapture log{xlog::Level::Debug};
    std::shared_ptr<config::Config> settings = std::make_shared<config::Config>();
    std::shared_ptr<connections::ConnectionList> list = std::make_shared<connections::ConnectionList>();
    toolkit::ContainerPtr container = toolkit::NewStack();
    toolkit::testing::Driver driver;
    data::ApplicationOptions app;

    explicit UiFixture(toolkit::Size size = {800, 600}) : driver(size) {
        ui::resetMainTables();
        settings->dir = dir.str() + "/";
        settings->file = "config.yaml";
        settings->ConnectionList = (dir / "connections.json").string();
        settings->Cloudflared = config::Cloudflared{.Binary = tunneltest::kFake};
        app = {driver.Window(), container, list, nullptr, settings, std::make_shared<xlog::Logger>(log.logger())};
        driver.SetContent(container);
    }

    // Waits for `done`, drawing frames meanwhile (what a worker hands over runs between them).
    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return testutil::WaitFor(
            [&] {
                driver.Frame();
                return done();
            },
            timeout);
    }

    ~UiFixture() {
        // Tunnels of a failed check must not outlive the test.
        for (auto& [id, c] : list->Connections) {
            c->CancelReconnect();
            if (c->Cmd) (void)c->Cmd->Kill();
        }
        // The watchdog's last word is the stopped state: its threads are done with the tunnel.
        for (auto& [id, c] : list->Connections) {
            if (c->Cmd) testutil::WaitFor([&] { return c->GetStatus() == connections::StatusStopped; });
        }
        for (auto& [id, c] : list->Connections) {
            c->SetRefresh({});
            c->ListEntry = {};
        }
        list->Connections.clear();
        // The screens' handlers hold the window (the dialogs' parent) and the container they are
        // shown in: emptying the one and closing the other lets them go.
        container->RemoveAll();
        driver.Window()->Close();
    }

    UiFixture(const UiFixture&) = delete;
    UiFixture& operator=(const UiFixture&) = delete;
};

}  // namespace uitest
