// CPU time of one frame of a window showing a virtualised list of 10,000 destination rows,
// scrolling a little every frame so rows are rebound: on the window system (OpenGL, llvmpipe
// under Xvfb) and headless (layout and ImGui only).
#include <benchmark/benchmark.h>

#include <string>

#include "destination_row.h"
#include "display_app.h"
#include "toolkit/loop.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"

namespace {

constexpr int kRows = 10000;

std::shared_ptr<toolkit::List> destinationList() {
    return toolkit::NewList([] { return kRows; }, guibench::DestinationRow,
                            [](int id, const toolkit::WidgetPtr& row) {
                                guibench::BindRow(row, "destination " + std::to_string(id),
                                                  "host" + std::to_string(id) + ".orvane.example");
                            });
}

void BM_FrameOnDisplay(benchmark::State& state) {
    auto* app = guibench::DisplayApp(state, "bench.frame");
    if (!app) return;
    auto window = app->NewWindow("frame bench");
    window->Resize({800, 600});
    auto list = destinationList();
    window->SetContent(list);
    window->Show();
    toolkit::detail::WindowLoop::Frame(*window);
    int row = 0;
    for (auto _ : state) {
        list->ScrollTo(row);
        row = (row + 7) % kRows;
        toolkit::detail::WindowLoop::Frame(*window);
    }
    window->Close();
}
// Process CPU time: llvmpipe rasterises on worker threads.
BENCHMARK(BM_FrameOnDisplay)->Unit(benchmark::kMillisecond)->MinTime(3.0)->MeasureProcessCPUTime();

// The floor under every figure above: a frame of the same window with nothing in it (clear,
// present, and what the window system does with the picture).
void BM_EmptyFrameOnDisplay(benchmark::State& state) {
    auto* app = guibench::DisplayApp(state, "bench.frame");
    if (!app) return;
    auto window = app->NewWindow("empty frame bench");
    window->Resize({800, 600});
    window->SetContent(toolkit::NewVBox({}));
    window->Show();
    toolkit::detail::WindowLoop::Frame(*window);
    for (auto _ : state) {
        toolkit::detail::WindowLoop::Frame(*window);
    }
    window->Close();
}
BENCHMARK(BM_EmptyFrameOnDisplay)->Unit(benchmark::kMillisecond)->MinTime(3.0)->MeasureProcessCPUTime();

// A change of look as the user sees it: the next frame after the text size changes (the fonts
// rasterised again, the texture uploaded anew, the style applied) or after the variant changes.
void BM_LookChangeOnDisplay(benchmark::State& state) {
    auto* app = guibench::DisplayApp(state, "bench.frame");
    if (!app) return;
    auto window = app->NewWindow("look change bench");
    window->Resize({800, 600});
    window->SetContent(destinationList());
    window->Show();
    toolkit::detail::WindowLoop::Frame(*window);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        if (state.range(0) == 0) {
            app->SetTextScale(flip ? 2.0f : 1.0f);
        } else {
            app->SetThemeVariant(flip ? toolkit::ThemeVariant::Light : toolkit::ThemeVariant::Dark);
        }
        toolkit::detail::WindowLoop::Frame(*window);
    }
    app->SetTextScale(1.0f);
    app->SetThemeVariant(toolkit::ThemeVariant::Dark);
    window->Close();
}
BENCHMARK(BM_LookChangeOnDisplay)->ArgName("variant")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FrameHeadless(benchmark::State& state) {
    toolkit::testing::Driver driver({800, 600});
    auto list = destinationList();
    driver.SetContent(list);
    int row = 0;
    for (auto _ : state) {
        list->ScrollTo(row);
        row = (row + 7) % kRows;
        toolkit::detail::WindowLoop::Frame(*driver.Window());
    }
}
BENCHMARK(BM_FrameHeadless)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
