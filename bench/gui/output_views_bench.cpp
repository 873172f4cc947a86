// A destination's output views: the fake tunnel's output flowing into three open views (two
// information dialogs and an output window, fed on the user-interface thread as the event loop
// runs) with 10,000 and 100,000 lines captured before, and one frame of an output window
// holding 100,000 lines (headless, and on the window system when a display is there).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "display_app.h"
#include "support/quiet_stdout.h"
#include "connections/connection.h"
#include "toolkit/loop.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"
#include "tunnel/tunnel_fixture.h"
#include "ui/actions.h"
#include "ui/connection_output.h"

namespace {

// Lines shaped like the tunnel's debug output (~90 bytes).
std::string captured(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
        text += "2026-12-15T10:00:00Z DBG flood line " + std::to_string(i) +
                " of the output captured before the views were opened\n";
    }
    return text;
}

constexpr std::chrono::microseconds kFrameInterval{16667};

// Wakes the benchmark's loop when work is posted for the user-interface thread.
struct Wakeup {
    std::mutex mutex;
    std::condition_variable posted;
    bool woken = false;

    void Wake() {
        {
            std::lock_guard lock(mutex);
            woken = true;
        }
        posted.notify_one();
    }
    void Wait() {
        std::unique_lock lock(mutex);
        posted.wait(lock, [&] { return woken; });
        woken = false;
    }
};

// From the tunnel's start to the moment every view shows the whole output: the output thread,
// the tunnel watch, the captured text, the hand-over and the views' appends, with frames drawn.
void BM_TunnelOutputIntoThreeViews(benchmark::State& state) {
    const int before = static_cast<int>(state.range(0));
    const int64_t lines = state.range(1);
    const bool paced = state.range(2) != 0;
    tunneltest::EnvVar flood("FAKE_TUNNEL_FLOOD", std::to_string(lines));
    tunneltest::EnvVar exit("FAKE_TUNNEL_EXIT_AFTER_MS", "0");
    xlog::Logger logger(
        std::make_shared<const xlog::LineWriter>([](std::string_view line) { benchmark::DoNotOptimize(line.data()); }),
        xlog::Level::Info);
    const std::string old = captured(before);
    int64_t steps = 0, frames = 0;

    for (auto _ : state) {
        state.PauseTiming();
        toolkit::testing::Driver driver({800, 600});
        auto settings = std::make_shared<config::Config>();
        data::ApplicationOptions app{
            driver.Window(), toolkit::NewStack(), nullptr, nullptr, settings, std::make_shared<xlog::Logger>()};
        auto c = std::make_shared<connections::Connection>();
        c->Name = "bench";
        c->ZTNAUrl = "bench-tcp.orvane.test";
        c->ManualIP = "127.0.0.1";
        c->ManualPort = std::to_string(tunneltest::FreePort());
        {
            std::lock_guard lock(c->TerminalLogs->Mutex);
            c->TerminalLogs->Log = old;
        }
        ui::showConnectionInfo(app, c)();
        ui::showConnectionInfo(app, c)();
        auto window = ui::showOutputWindow(driver.Window(), c);
        std::vector<toolkit::TextLog*> views;
        driver.Frame(2);
        for (const auto& hit : driver.Hits()) {
            if (hit.Kind == "text-log") views.push_back(dynamic_cast<toolkit::TextLog*>(hit.Source));
        }
        views.push_back(dynamic_cast<toolkit::TextLog*>(window->Content().get()));
        std::atomic<bool> ended{false};
        Wakeup wakeup;
        toolkit::detail::SetMainWakeup([&wakeup] { wakeup.Wake(); });
        c->SetRefresh([&] {
            if (c->GetStatus() != connections::StatusStopped) return;
            ended = true;
            wakeup.Wake();
        });
        testutil::QuietStdout quiet;
        state.ResumeTiming();

        if (!c->StartCmd(tunneltest::kFake, logger)) {
            state.SkipWithError("tunnel did not start");
            break;
        }
        auto caughtUp = [&] {
            size_t size = 0;
            {
                // Not Text(): a copy of the whole text per pass would be measured instead.
                std::lock_guard lock(c->TerminalLogs->Mutex);
                size = c->TerminalLogs->Log.size();
            }
            for (auto* view : views) {
                if (view->Text().size() != size) return false;
            }
            return true;
        };
        // The event loop's passes: posted work, then frames of the windows that want one; in
        // between it sleeps until work is posted, as in glfwWaitEvents. Paced, a pass that drew
        // holds the thread for the rest of a 60 Hz interval, as the buffer swap does on a
        // display with vertical sync; unpaced, frames come as fast as they can be drawn.
        const int framesBefore = driver.FramesDrawn();
        auto nextFrame = std::chrono::steady_clock::now();
        while (true) {
            if (paced) std::this_thread::sleep_until(nextFrame);
            const int drawn = driver.FramesDrawn();
            driver.Step();
            ++steps;
            if (driver.FramesDrawn() != drawn) nextFrame = std::chrono::steady_clock::now() + kFrameInterval;
            if (ended && caughtUp()) break;
            if (!driver.WantsFrame()) wakeup.Wait();
        }
        frames += driver.FramesDrawn() - framesBefore;
        state.PauseTiming();
        toolkit::detail::SetMainWakeup(nullptr);
        c->SetRefresh(nullptr);
        window->Close();
        state.ResumeTiming();
    }
    state.counters["steps"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kAvgIterations);
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
    state.counters["lines_per_s"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TunnelOutputIntoThreeViews)
    ->ArgNames({"captured", "lines", "paced"})
    ->Args({10000, 20000, 1})
    ->Args({100000, 20000, 1})
    ->Args({10000, 20000, 0})
    ->Args({100000, 20000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// An output window holding 100,000 lines, scrolled to the end, drawn again.
void BM_OutputWindowFrameHeadless(benchmark::State& state) {
    toolkit::testing::Driver driver({800, 600});
    auto c = std::make_shared<connections::Connection>();
    c->Name = "bench";
    c->TerminalLogs->Log = captured(static_cast<int>(state.range(0)));
    auto window = ui::showOutputWindow(driver.Window(), c);
    for (int i = 0; i < 3; ++i) toolkit::detail::WindowLoop::Frame(*window);
    for (auto _ : state) {
        toolkit::RequestRedraw();
        toolkit::detail::WindowLoop::Frame(*window);
    }
    window->Close();
}
BENCHMARK(BM_OutputWindowFrameHeadless)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_OutputWindowFrameOnDisplay(benchmark::State& state) {
    auto* app = guibench::DisplayApp(state, "bench.outputviews");
    if (!app) return;
    auto main = app->NewWindow("main");
    auto c = std::make_shared<connections::Connection>();
    c->Name = "bench";
    c->TerminalLogs->Log = captured(static_cast<int>(state.range(0)));
    auto window = ui::showOutputWindow(main, c);
    for (int i = 0; i < 3; ++i) toolkit::detail::WindowLoop::Frame(*window);
    for (auto _ : state) toolkit::detail::WindowLoop::Frame(*window);
    window->Close();
    main->Close();
}
BENCHMARK(BM_OutputWindowFrameOnDisplay)->Arg(100)->Arg(100000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
