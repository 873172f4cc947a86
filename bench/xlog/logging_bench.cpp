// Cost of one log call with all four sinks configured while the remote collector hangs, how
// fast the file sinks drain their rings, and the console sink's work per line.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "util/xlog/console.h"
#include "util/xlog/file_writer.h"
#include "util/xlog/sinks.h"

namespace {

std::string tempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ztna-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
}

// A loopback listener that never accepts: every post to it hangs until its bound.
int hangingPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);  // the descriptor stays open for the whole run
}

// The ten context fields the run's logger carries.
xlog::Logger withRunContext(const xlog::Logger& logger) {
    return logger.With("session.id", "0f8fad5b-d9cb-469f-a165-70867728950e")
        .With("runtime.goos", "linux")
        .With("runtime.goarch", "amd64")
        .With("application.user", "jane")
        .With("application.directory", "orvanezt")
        .With("application.build", "185")
        .With("application.name", "orvanezt")
        .With("application.version", "1.2.7")
        .With("application.environment", "orvane")
        .With("application.dashboard", "https://dashboard.orvane.example/download");
}

// The run's logger as the start-up builds it: console, rolling file, remote collector, plus a
// plain file, with the ten context fields.
const xlog::Logger& allSinksLogger() {
    static const xlog::Logger logger = [] {
        std::string dir = tempDir();
        // The console sink writes to standard error; keep it off the terminal.
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, STDERR_FILENO);
        xlog::Config config = xlog::CreateConfig(
            xlog::Level::Info, false, dir + "/log", "",
            xlog::RemoteConfig{.Url = "http://127.0.0.1:" + std::to_string(hangingPort()) + "/services/collector/raw",
                               .Headers = {{"Authorization", "Splunk x"}}});
        config.FileConfig = xlog::createFileConfig(dir + "/plain/plain.log");
        return withRunContext(xlog::Create(config));
    }();
    return logger;
}

void BM_LogCallAllSinksRemoteHanging(benchmark::State& state) {
    const xlog::Logger& logger = allSinksLogger();
    std::vector<int64_t> nanos;
    nanos.reserve(1 << 20);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        logger.Info("Start Websocket listener", {xlog::Str("host", "127.0.0.1:2000"), xlog::Int("attempt", 1)});
        auto end = std::chrono::steady_clock::now();
        nanos.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    }
    std::sort(nanos.begin(), nanos.end());
    auto at = [&](double q) { return static_cast<double>(nanos[static_cast<size_t>(q * (nanos.size() - 1))]); };
    state.counters["median_ns"] = benchmark::Counter(at(0.5), benchmark::Counter::kAvgThreads);
    state.counters["p99_ns"] = benchmark::Counter(at(0.99), benchmark::Counter::kAvgThreads);
    state.counters["max_ns"] = benchmark::Counter(static_cast<double>(nanos.back()), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_LogCallAllSinksRemoteHanging)->Threads(1)->Threads(2)->UseRealTime();

// Lines per second one sink's thread hands to the file: 1000 lines (one full ring) per
// iteration, then wait until all are written.
template <bool Rolling>
void BM_FileSinkDrain(benchmark::State& state) {
    std::string dir = tempDir();
    xlog::Writer sink;
    std::shared_ptr<xlog::RollingWriter> rolling;
    std::shared_ptr<xlog::FileWriter> plain;
    if (Rolling) {
        rolling = std::make_shared<xlog::RollingWriter>(xlog::RollingOptions{.dirname = dir, .filename = "log"});
        sink = [rolling](std::string_view b) { return rolling->Write(b); };
    } else {
        plain = *xlog::createDirFile(xlog::createFileConfig(dir + "/plain.log"));
        sink = [plain](std::string_view b) { return plain->Write(b); };
    }
    xlog::BufferedWriter writer(sink);
    std::string line(400, 'x');
    line.back() = '\n';
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) writer.Write(line);
        writer.Flush(std::chrono::seconds(10));
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    state.SetBytesProcessed(state.iterations() * 1000 * static_cast<int64_t>(line.size()));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FileSinkDrain<false>)->Name("BM_FileSinkDrain/plain")->UseRealTime();
BENCHMARK(BM_FileSinkDrain<true>)->Name("BM_FileSinkDrain/rolling_1MiB")->UseRealTime();

// The console sink's work per line: a tunnel's output line as the run's logger writes it, with
// its ten context fields and the tunnel's two, read and formatted for the terminal.
void BM_ConsoleLine(benchmark::State& state) {
    std::string line;
    auto writer = std::make_shared<const xlog::LineWriter>([&line](std::string_view l) { line = l; });
    withRunContext(xlog::Logger(writer, xlog::Level::Info))
        .With("tunnel.connection.name", "db east")
        .With("tunnel.connection.url", "db-east-ssh.orvane.example")
        .Info("2026-12-16T10:50:08Z DBG steady line 12 connIndex=0 event=1 originService=tcp://127.0.0.1",
              {xlog::Str("tunnel.connection.output",
                         "2026-12-16T10:50:08Z DBG steady line 12 connIndex=0 event=1 originService=tcp://127.0.0.1")});
    for (auto _ : state) benchmark::DoNotOptimize(xlog::FormatConsoleLine(line, state.range(0) != 0));
    state.SetLabel(state.range(0) ? "colour" : "plain");
}
BENCHMARK(BM_ConsoleLine)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
