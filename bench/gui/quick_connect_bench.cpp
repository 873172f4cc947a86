// Quick connect over the real main view and palette, headless: one keystroke in the palette's
// field to the end of the next frame (the frame that ranks and draws the rows), with 1,000,
// 10,000 and 100,000 destinations, for a first letter that every destination matches (a full
// scan and sort), a second letter (narrowed to the first one's matches) and a letter nothing
// matches; opening the palette to its first frame, with the list unchanged since the last
// opening and with one name edited; and the check alone that the kept index still holds.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "sample_list.h"
#include "connections/connection.h"
#include "toolkit/loop.h"
#include "toolkit/palette.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"
#include "ui/main_window.h"
#include "ui/quick_connect.h"
#include "ui/quick_match.h"

namespace {

struct Main {
    toolkit::testing::Driver driver{{800, 600}};
    std::shared_ptr<config::Config> settings = std::make_shared<config::Config>();
    data::ApplicationOptions app;

    explicit Main(int count) {
        ui::resetMainTables();
        settings->dir = "/nonexistent/";  // selections are not saved
        settings->file = "config.yaml";
        settings->TagState = "default";
        app = {driver.Window(),
               toolkit::NewStack(),
               bench::SampleList(count),
               nullptr,
               settings,
               std::make_shared<xlog::Logger>()};
        app.MainWindowContainer->SetObjects({ui::mainWindow(app)});
        driver.SetContent(app.MainWindowContainer);
        driver.Frame(2);
    }
    std::shared_ptr<toolkit::Palette> Open() {
        auto dialog = ui::openQuickConnect(app);
        driver.Frame(2);
        return std::static_pointer_cast<toolkit::Palette>(dialog->Content());
    }
};

// range(1): 0 the first letter "d", 1 the second letter "e" after "d", 2 a letter nothing has.
void BM_QuickConnectKeystroke(benchmark::State& state) {
    Main main(static_cast<int>(state.range(0)));
    auto palette = main.Open();
    const char* before[] = {"", "d", ""};
    const char* typed[] = {"d", "e", "q"};
    const auto which = static_cast<size_t>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        palette->Input()->SetText("");  // the field gives up the keyboard: take it back
        main.driver.Window()->Focus(palette->Input());
        main.driver.Frame(2);
        main.driver.Type(before[which]);
        state.ResumeTiming();
        main.driver.Input().Characters.append(typed[which]);
        main.driver.Frame();
    }
    if (palette->Input()->Text() != std::string(before[which]) + typed[which]) state.SkipWithError("the key was lost");
    state.counters["rows"] = static_cast<double>(palette->Rows().size());
}
BENCHMARK(BM_QuickConnectKeystroke)->ArgsProduct({{1000, 10000, 100000}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

// Opening the palette to the end of its first frame (the first rows in display order), with
// the list unchanged since the last opening (edit 0) or after one destination's name was
// edited in place since then (edit 1).
void BM_QuickConnectOpen(benchmark::State& state) {
    Main main(static_cast<int>(state.range(0)));
    const bool editEachTime = state.range(1) != 0;
    auto& edited = main.app.List->Connections.begin()->second->Name;
    const std::string name = edited;
    bool renamed = false;
    for (auto _ : state) {
        if (editEachTime) {
            state.PauseTiming();
            renamed = !renamed;
            edited = renamed ? name + " (renamed)" : name;
            state.ResumeTiming();
        }
        auto dialog = ui::openQuickConnect(main.app);
        main.driver.Frame();
        state.PauseTiming();
        dialog->Hide();
        main.driver.Frame();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_QuickConnectOpen)
    ->ArgNames({"destinations", "edit"})
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The list of `count` sample destinations as the program holds it: written to a file and read
// back, so that its records lie in memory in the map's order. A list built in memory (the
// sample's own) has them scattered, as do destinations added one by one over time.
std::shared_ptr<connections::ConnectionList> ReadBack(int count) {
    const std::string path = "/tmp/quick_connect_bench_" + std::to_string(getpid()) + ".json";
    auto list = bench::SampleList(count);
    if (!list->Save(path)) return nullptr;
    auto read = connections::NewList(path);
    std::remove(path.c_str());
    if (!read) return nullptr;
    return std::make_shared<connections::ConnectionList>(std::move(*read));
}

// The pass alone that tells whether the kept index still holds, over an unchanged list;
// range(1): 0 the list as built in memory, 1 as read from its file.
void BM_QuickIndexCheck(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const size_t empty = mallinfo2().uordblks;
    const auto list = state.range(1) ? ReadBack(count) : bench::SampleList(count);
    const size_t listBytes = mallinfo2().uordblks - empty;
    if (!list) return state.SkipWithError("the list could not be written and read back");
    ui::QuickIndexCache cache;
    const size_t before = mallinfo2().uordblks;
    cache.Get(*list);
    const size_t kept = mallinfo2().uordblks - before;  // the index and what it was built from
    for (auto _ : state) {
        if (!cache.Holds(*list)) state.SkipWithError("the kept index was found stale");
    }
    // The walk's scratch, one pointer per entry, is counted once it exists.
    state.counters["kept_MB"] = static_cast<double>(kept + list->Connections.size() * sizeof(void*)) / 1e6;
    state.counters["list_MB"] = static_cast<double>(listBytes) / 1e6;
}
BENCHMARK(BM_QuickIndexCheck)->ArgsProduct({{1000, 10000, 100000}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
