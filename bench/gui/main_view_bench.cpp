// The main view with the real destination rows: one frame showing "All Destinations" with
// 100, 10,000 and 100,000 destinations (headless, and on the window system when a display is
// there), the tree rebuild with 10,000 destinations of two tags each, one search with 10,000
// destinations from the entry's change to the next frame, and the resident memory of a list
// of 10,000 destinations.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "display_app.h"
#include "draw_stats.h"
#include "sample_list.h"
#include "connections/connection.h"
#include "toolkit/loop.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"
#include "tunnel/tunnel_fixture.h"
#include "ui/accessibility.h"
#include "ui/main_window.h"

namespace {

struct MainView {
    std::shared_ptr<config::Config> settings = std::make_shared<config::Config>();
    data::ApplicationOptions app;
    std::shared_ptr<ui::MainView> view;

    MainView(const toolkit::WindowPtr& window, int count) {
        ui::resetMainTables();
        settings->dir = "/nonexistent/";  // selections are not saved
        settings->file = "config.yaml";
        settings->TagState = "default";
        app = {
            window, toolkit::NewStack(), bench::SampleList(count), nullptr, settings, std::make_shared<xlog::Logger>()};
        view = std::static_pointer_cast<ui::MainView>(ui::mainWindow(app));
        app.MainWindowContainer->SetObjects({view});
        window->SetContent(app.MainWindowContainer);
    }
};

void BM_MainViewFrameHeadless(benchmark::State& state) {
    toolkit::testing::Driver driver({800, 600});
    MainView main(driver.Window(), static_cast<int>(state.range(0)));
    driver.Frame(2);
    for (auto _ : state) {
        toolkit::RequestRedraw();
        toolkit::detail::WindowLoop::Frame(*driver.Window());
    }
}
BENCHMARK(BM_MainViewFrameHeadless)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Frames of the main view with state.range(0) destinations in a window of its own on the display.
void mainViewFramesOnDisplay(benchmark::State& state, toolkit::App& app, const std::string& title) {
    auto window = app.NewWindow(title + " " + std::to_string(state.range(0)));
    window->Resize({800, 600});
    MainView main(window, static_cast<int>(state.range(0)));
    window->Show();
    toolkit::detail::WindowLoop::Frame(*window);
    for (auto _ : state) toolkit::detail::WindowLoop::Frame(*window);
    const guibench::DrawStats stats = guibench::LastFrameStats(*window);
    state.counters["vertices"] = stats.vertices;
    state.counters["triangles"] = stats.triangles;
    state.counters["draw_calls"] = stats.drawCalls;
    state.counters["cover"] = stats.cover;
    window->Close();
}

void BM_MainViewFrameOnDisplay(benchmark::State& state) {
    if (auto* app = guibench::DisplayApp(state, "bench.mainview"))
        mainViewFramesOnDisplay(state, *app, "main view bench");
}
BENCHMARK(BM_MainViewFrameOnDisplay)
    ->Arg(100)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// The same frame with the client on the accessibility bus (run under dbus-run-session; skipped
// without a bus), the change and window observers in place: what being on the bus adds to a frame.
void BM_MainViewFrameOnDisplayWithReaderBus(benchmark::State& state) {
    auto app = guibench::SharedDisplayApp(state, "bench.mainview");
    if (!app) return;
    ui::StartAccessibility(app, xlog::Logger());
    if (!ui::AccessibilityRunning()) {
        state.SkipWithError("no accessibility bus");
        return;
    }
    mainViewFramesOnDisplay(state, *app, "main view bench bus");
    ui::StopAccessibility();
}
BENCHMARK(BM_MainViewFrameOnDisplayWithReaderBus)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// A free loopback port none of `taken` holds, added to it: a port free a moment ago may be
// handed out again before the tunnel given it binds it.
int distinctFreePort(std::set<int>& taken) {
    int port = tunneltest::FreePort();
    while (!taken.insert(port).second) port = tunneltest::FreePort();
    return port;
}

// Stand-in tunnels that print into /dev/null, each at `rate` lines a second: the load that busy
// tunnels' own processes put on the machine, with no line of it reaching the client.
class OutsidePrinters {
public:
    OutsidePrinters(int count, int rate) {
        tunneltest::EnvVar printing("FAKE_TUNNEL_RATE", std::to_string(rate));
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        std::set<int> ports;
        for (int i = 0; i < count; ++i) {
            const int port = distinctFreePort(ports);
            const std::string host = "outside" + std::to_string(i) + ".example";
            const std::string url = "127.0.0.1:" + std::to_string(port);
            std::vector<std::string> args = {tunneltest::kFake, "access", "tcp", "--hostname", host, "--url", url};
            std::vector<char*> argv;
            for (auto& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            pid_t pid = 0;
            if (posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ) == 0) pids_.push_back(pid);
        }
        posix_spawn_file_actions_destroy(&quiet);
    }
    ~OutsidePrinters() {
        for (pid_t pid : pids_) ::kill(pid, SIGTERM);
        for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    size_t Count() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

// The frame of the 10,000-destination view while its first 100 destinations run tunnels (the
// stand-in program) that print lines_per_s lines a second each: what busy tunnels take from the
// frames. With outside_printers, 100 more stand-ins print 100 lines a second each into
// /dev/null: beside quiet tunnels, that is the machine as busy tunnels leave it, without the
// client's share of the work. Wall time: the output thread works beside the frame, not in it.
// Run with standard output to /dev/null (every tunnel line is echoed there) and
// --benchmark_out for the figures.
void BM_MainViewFrameOnDisplayWithTunnels(benchmark::State& state) {
    auto* app = guibench::DisplayApp(state, "bench.mainview");
    if (!app) return;
    auto window = app->NewWindow("main view bench tunnels " + std::to_string(state.range(0)));
    window->Resize({800, 600});
    MainView main(window, 10000);
    window->Show();
    tunneltest::EnvVar rate("FAKE_TUNNEL_RATE", std::to_string(state.range(0)));
    std::vector<connections::ConnectionPtr> running;
    std::set<int> ports;
    for (const auto& id : main.app.List->SortConnections()) {
        if (running.size() == 100) break;
        auto c = main.app.List->Connections.at(id);
        const int port = distinctFreePort(ports);
        c->FindAvailableAddress = false;
        c->ManualIP = "127.0.0.1";
        c->ManualPort = std::to_string(port);
        if (!c->StartCmd(tunneltest::kFake, xlog::Logger())) {
            state.SkipWithError("a tunnel did not start");
            return;
        }
        running.push_back(c);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (const auto& c : running) {
        while (c->GetStatus() != connections::StatusConnected) {
            if (c->GetStatus() != connections::StatusStarting || std::chrono::steady_clock::now() > deadline) {
                state.SkipWithError(("a tunnel did not connect: " + c->TerminalLogs->Text()).c_str());
                for (const auto& r : running) (void)r->StopCmd();
                return;
            }
            toolkit::detail::WindowLoop::Frame(*window);
        }
    }
    std::optional<OutsidePrinters> outside;
    if (state.range(1) != 0) {
        outside.emplace(100, 100);
        if (outside->Count() != 100) state.SkipWithError("a stand-in printer did not start");
    }
    for (int i = 0; i < 60; ++i) toolkit::detail::WindowLoop::Frame(*window);  // the start-up output settles
    for (auto _ : state) toolkit::detail::WindowLoop::Frame(*window);
    outside.reset();
    for (const auto& c : running) (void)c->StopCmd();
    for (const auto& c : running) c->Cmd->Wait(std::chrono::seconds(10));
    window->Close();
}
BENCHMARK(BM_MainViewFrameOnDisplayWithTunnels)
    ->ArgNames({"lines_per_s", "outside_printers"})
    ->Args({0, 0})
    ->Args({100, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5.0)
    ->UseRealTime();

void BM_TreeRebuild(benchmark::State& state) {
    toolkit::testing::Driver driver({800, 600});
    MainView main(driver.Window(), 10000);
    driver.Frame(2);
    for (auto _ : state) {
        main.view->NavTree()->CallRedraw();
        toolkit::detail::WindowLoop::Frame(*driver.Window());
    }
}
BENCHMARK(BM_TreeRebuild)->Unit(benchmark::kMillisecond);

// The search entry of the shown panel.
toolkit::Entry* searchEntry(toolkit::testing::Driver& driver) {
    auto hit = driver.Find("Search Connections...", "entry-placeholder");
    return hit ? dynamic_cast<toolkit::Entry*>(hit->Source) : nullptr;
}

// Typing (no filtering from 1,000 destinations on) and Enter (filters), each to the next frame.
void BM_SearchKeystroke(benchmark::State& state) {
    const bool submit = state.range(0) != 0;
    toolkit::testing::Driver driver({800, 600});
    MainView main(driver.Window(), 10000);
    driver.Frame(2);
    auto* entry = searchEntry(driver);
    if (!entry) {
        state.SkipWithError("no search entry");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        const std::string text = "destination 9" + std::to_string(i++ % 10);
        entry->SetText(text);
        if (submit) entry->OnSubmitted(text);
        toolkit::detail::WindowLoop::Frame(*driver.Window());
    }
}
BENCHMARK(BM_SearchKeystroke)->ArgName("enter")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Resident memory of 10,000 destinations, shown in the main view, over an empty one.
void BM_ResidentMemory(benchmark::State& state) {
    for (auto _ : state) {
        toolkit::testing::Driver driver({800, 600});
        {
            MainView empty(driver.Window(), 0);
            driver.Frame(2);
        }
        const long before = residentKiB();
        MainView main(driver.Window(), 10000);
        driver.Frame(2);
        state.counters["KiB"] = static_cast<double>(residentKiB() - before);
        state.counters["bytes_per_destination"] = (residentKiB() - before) * 1024.0 / 10000;
    }
}
BENCHMARK(BM_ResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
