// The application of a benchmark that draws on the display. One per process: the window system
// is set up once, and Google Benchmark runs a benchmark function more than once.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "toolkit/toolkit.h"

namespace guibench {

// The process's application, made on the first call with `id`; null (and the benchmark skipped)
// without a display.
inline toolkit::AppPtr SharedDisplayApp(benchmark::State& state, const std::string& id) {
    static auto app = toolkit::App::New(id);
    if (!app) {
        state.SkipWithError(("no display: " + app.error()).c_str());
        return nullptr;
    }
    return *app;
}

inline toolkit::App* DisplayApp(benchmark::State& state, const std::string& id) {
    return SharedDisplayApp(state, id).get();
}

}  // namespace guibench
