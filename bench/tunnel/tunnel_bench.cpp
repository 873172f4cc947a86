// Free-address search with ports in use, and the throughput of tunnel output through the
// output thread, the tunnel watch and the captured text, with and without open output views.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "support/quiet_stdout.h"
#include "connections/tunnel.h"
#include "tunnel/tunnel_fixture.h"

using namespace connections;
using namespace tunneltest;

namespace {

// Accepts and closes every connection on the listeners, as a server in use would.
class Acceptor {
public:
    explicit Acceptor(std::vector<Listener>& listeners) {
        for (auto& l : listeners) fds_.push_back({l.fd, POLLIN, 0});
        thread_ = std::thread([this] {
            while (!stop_) {
                if (::poll(fds_.data(), fds_.size(), 50) <= 0) continue;
                for (auto& p : fds_) {
                    if (p.revents & POLLIN) {
                        int client = ::accept4(p.fd, nullptr, nullptr, SOCK_NONBLOCK);
                        if (client >= 0) ::close(client);
                    }
                }
            }
        });
    }
    ~Acceptor() {
        stop_ = true;
        thread_.join();
    }

private:
    std::vector<pollfd> fds_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_FindOpenPort_200PortsInUse(benchmark::State& state) {
    PortRangeLock lock;
    std::vector<Listener> listeners;
    for (int port = 2000; port < 2200; ++port) {
        if (auto l = Listener::Bind("127.0.0.1", port)) listeners.push_back(std::move(*l));
    }
    Acceptor acceptor(listeners);
    int64_t probes = 0;
    for (auto _ : state) {
        LocalAddress found = FindOpenPort();
        probes += std::stoi(found.Port) - 2000 + 1;
        benchmark::DoNotOptimize(found);
        ReleaseAddress(found);  // every search starts from the same taken range
    }
    state.counters["probes_per_search"] = static_cast<double>(probes) / static_cast<double>(state.iterations());
    state.counters["time_per_probe"] =
        benchmark::Counter(static_cast<double>(probes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FindOpenPort_200PortsInUse)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

void BM_TunnelOutputThroughput(benchmark::State& state) {
    const int views = static_cast<int>(state.range(0));
    const int64_t lines = state.range(1);
    EnvVar flood("FAKE_TUNNEL_FLOOD", std::to_string(lines));
    EnvVar exit("FAKE_TUNNEL_EXIT_AFTER_MS", "0");
    // Every line is encoded as a JSON event, as with a real sink behind the logger.
    xlog::Logger logger(
        std::make_shared<const xlog::LineWriter>([](std::string_view line) { benchmark::DoNotOptimize(line.data()); }),
        xlog::Level::Info);

    for (auto _ : state) {
        state.PauseTiming();
        auto c = std::make_shared<Connection>();
        c->ZTNAUrl = "bench-tcp.orvane.test";
        c->ManualIP = "127.0.0.1";
        c->ManualPort = std::to_string(FreePort());
        std::vector<std::string> shown(views);
        for (int i = 0; i < views; ++i) {
            // An output view keeps its own copy of the text, as a text entry does.
            c->TerminalLogs->AddEntry([&shown, i](const std::string& text) {
                shown[i] = text;
                return true;
            });
        }
        std::mutex mutex;
        std::condition_variable stopped;
        bool ended = false;
        c->SetRefresh([&] {
            if (c->GetStatus() != StatusStopped) return;
            std::lock_guard guard(mutex);
            ended = true;
            stopped.notify_all();
        });
        testutil::QuietStdout quiet;
        state.ResumeTiming();

        if (!c->StartCmd(kFake, logger)) {
            state.SkipWithError("tunnel did not start");
            break;
        }
        {
            std::unique_lock guard(mutex);
            stopped.wait(guard, [&] { return ended; });
        }

        state.PauseTiming();
        c->SetRefresh(nullptr);
        state.ResumeTiming();
    }
    state.counters["lines_per_s"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TunnelOutputThroughput)
    ->ArgNames({"views", "lines"})
    ->Args({0, 200000})
    ->Args({3, 2000})
    ->Args({3, 8000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
