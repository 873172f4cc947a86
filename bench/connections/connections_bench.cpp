// The list view filters and sorts the whole list at every redraw; the list file is read at
// every start and written after every change.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "connections/connection.h"
#include "connections/filter.h"

namespace {

using connections::Connection;
using connections::ConnectionList;

// Measures filtering, sorting, loading and saving of connection lists that makeList generates. The
// filter and sort cases share one list of 100,000 entries, built at first use and only read
// afterwards. The file cases work on 10,000 entries in a temporary directory that lives as long as
// its ScratchFile. A bare PCRE2 loop over the shared list gives a figure to hold the GetFiltered
// time against.
const char* kRegions[] = {"eu-central", "eu-west", "us-east", "us-west", "ap-southeast"};
const char* kApps[] = {"rdp", "ssh", "tcp", "sapgui", "saperion"};

// n destinations shaped like real ones: names, host names with markers, tags; every tenth
// one running with a local address and port.
ConnectionList makeList(int n) {
    ConnectionList list;
    char id[40], name[64], url[96];
    for (int i = 0; i < n; ++i) {
        auto c = std::make_shared<Connection>();
        const char* region = kRegions[i % 5];
        // Dividing by 5 first moves the application on only after a full round of regions, so
        // every pairing turns up within 25 entries: i = 7 gives us-east (7 % 5 = 2) and ssh (7 / 5
        // = 1).
        const char* app = kApps[(i / 5) % 5];
        // The ids must differ, since emplace drops an entry whose key is already there. The last
        // group is i itself, which settles that; the odd multiplier wraps modulo 2^32 and scatters
        // the leading digits. The text takes 36 characters and its terminator.
        std::snprintf(id, sizeof id, "%08x-%04x-4%03x-8%03x-%012x", i * 2654435761u, i % 65536, i % 4096,
                      (i * 7) % 4096, i);
        // Mixes the numbers so that names do not rise with i: with n = 100000, i = 1 gives 007919
        // and i = 13 gives 002947. The product is an int, so a list of more than about 271,000
        // entries would overflow it.
        std::snprintf(name, sizeof name, "Server %s %06d", region, (i * 7919) % n);
        std::snprintf(url, sizeof url, "host-%s-%06d-%s.orvane.example", region, i,
                      app == std::string("sapgui") ? "sap" : app);
        c->Name = name;
        c->AppType = app;
        c->ZTNAUrl = url;
        c->Tags = {std::string("Cloud/") + region, "Team/" + std::to_string(i % 40)};
        c->FindAvailableAddress = i % 2 == 0;
        if (i % 2) {
            c->ManualIP = "127.0.0.1";
            c->ManualPort = std::to_string(2000 + i % 60000);
        }
        // Multiples of 10 are even, so the running entries are all among those with
        // FindAvailableAddress set. Their ports repeat after 1,000: i = 0 and i = 1000 both get
        // 2000.
        if (i % 10 == 0) {
            c->IP = "127.0.0.1";
            c->Port = std::to_string(2000 + i % 1000);
        }
        list.Connections.emplace(id, std::move(c));
    }
    return list;
}

// The static is filled on the first call, which the benchmarks make ahead of their timed loops, so
// building the list is in none of the figures and happens once per process.
const ConnectionList& bigList() {
    static const ConnectionList list = makeList(100000);
    return list;
}

// Expressions of the search bar: a selective one (about 1% pass) and a broad one (about half).
const char* kPatterns[] = {"eu-west 0012", "^Server (eu|us)"};

void BM_GetFiltered(benchmark::State& state) {
    const auto& list = bigList();
    // Compiled ahead of the loop, so the time covers matching and sorting but not compilation.
    connections::FilterInfo filter{"", connections::Regex::Compile(kPatterns[state.range(0)]).value()};
    size_t passed = 0;
    for (auto _ : state) {
        auto ids = list.GetFiltered(filter);
        passed = ids.size();
        benchmark::DoNotOptimize(ids.data());
    }
    state.counters["passed"] = static_cast<double>(passed);
    state.SetLabel(kPatterns[state.range(0)]);
}
BENCHMARK(BM_GetFiltered)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor: the same JIT-compiled expression over the same fields of the same records, with
// one match block, no filter record and no sorting.
void BM_BareRegexLoop(benchmark::State& state) {
    const auto& list = bigList();
    int error = 0;
    PCRE2_SIZE offset = 0;
    const char* pattern = kPatterns[state.range(0)];
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                     PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
    auto match = [&](const std::string& s) {
        // A match can return 0: the block has room for one pair of offsets, and the broad pattern
        // also has a group, whose pair does not fit. Hence >= 0 and not > 0; no match is a
        // negative code.
        return pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, 0, data, nullptr) >= 0;
    };
    size_t passed = 0;
    for (auto _ : state) {
        // Starts again at each iteration, so the counter reports one pass over the list and can be
        // compared with the one from GetFiltered.
        passed = 0;
        for (const auto& [id, c] : list.Connections)
            if (match(c->Name) || match(c->AppType.value) || match(c->ZTNAUrl) || match(c->Port) || match(c->IP))
                ++passed;
        benchmark::DoNotOptimize(passed);
    }
    state.counters["passed"] = static_cast<double>(passed);
    state.SetLabel(pattern);
    pcre2_match_data_free(data);
    pcre2_code_free(code);
}
BENCHMARK(BM_BareRegexLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SortConnections(benchmark::State& state) {
    const auto& list = bigList();
    for (auto _ : state) {
        auto ids = list.SortConnections();
        benchmark::DoNotOptimize(ids.data());
    }
}
BENCHMARK(BM_SortConnections)->Unit(benchmark::kMillisecond);

struct ScratchFile {
    std::string dir;
    std::string path;
    ScratchFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ztna-bench-XXXXXX").string();
        // mkdtemp fills in the X characters inside pattern and returns a pointer into it, so dir
        // has to take its own copy before pattern goes out of scope.
        dir = mkdtemp(pattern.data());
        path = dir + "/connections.json";
    }
    ~ScratchFile() { std::filesystem::remove_all(dir); }
};

void BM_NewList(benchmark::State& state) {
    ScratchFile file;
    // Writes the file before the loop, so only the loads are timed.
    if (!makeList(static_cast<int>(state.range(0))).Save(file.path)) state.SkipWithError("save failed");
    for (auto _ : state) {
        auto list = connections::NewList(file.path);
        if (!list) state.SkipWithError(list.error().message.c_str());
        benchmark::DoNotOptimize(list->Connections.size());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(file.path)));
}
BENCHMARK(BM_NewList)->Arg(10000)->Unit(benchmark::kMillisecond);

// Includes the flush to disk of the atomic replace.
void BM_Save(benchmark::State& state) {
    ScratchFile file;
    auto list = makeList(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (auto ok = list.Save(file.path); !ok) state.SkipWithError(ok.error().message.c_str());
    }
    // Every iteration writes the same list, so the size of the file left at the end stands for
    // each of them.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(file.path)));
}
BENCHMARK(BM_Save)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
