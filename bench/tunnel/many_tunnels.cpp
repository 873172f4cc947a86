// What many running tunnels cost the client: threads, and processor time while they are quiet
// and while each prints steadily. Starts COUNT destinations on free loopback ports with the
// stand-in tunnel program (printing RATE lines a second each once listening), waits until all
// are connected, then measures this process over SECONDS:
//
//   bench_many_tunnels [COUNT=100] [RATE=0] [SECONDS=10] > /dev/null
//
// Every line is logged as a JSON event to a rolling file and echoed to standard output, as the
// client does; the figures go to standard error.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connections/tunnel.h"
#include "tunnel/tunnel_fixture.h"
#include "util/xlog/file_writer.h"
#include "util/xlog/logger.h"

using namespace connections;
using namespace tunneltest;

namespace {

size_t threadCount() {
    size_t count = 0;
    DIR* dir = ::opendir("/proc/self/task");
    while (dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count;
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

size_t linesSeen(const std::vector<ConnectionPtr>& tunnels) {
    size_t lines = 0;
    for (const auto& c : tunnels) {
        std::lock_guard lock(c->TerminalLogs->Mutex);
        lines += c->TerminalLogs->Lines + c->TerminalLogs->Dropped;
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 100;
    const int rate = argc > 2 ? std::atoi(argv[2]) : 0;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    char folder[] = "/tmp/ztna-bench-many-XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    auto file = std::make_shared<xlog::RollingWriter>(xlog::RollingOptions{folder, "client.log"});
    const xlog::Logger logger(
        std::make_shared<const xlog::LineWriter>([file](std::string_view line) { (void)file->Write(line); }),
        xlog::Level::Info);
    EnvVar trickle("FAKE_TUNNEL_RATE", std::to_string(rate));

    const size_t threadsBefore = threadCount();
    std::vector<ConnectionPtr> tunnels;
    for (int i = 0; i < count; ++i) {
        auto c = std::make_shared<Connection>();
        c->Name = "bench " + std::to_string(i);
        c->ZTNAUrl = "bench" + std::to_string(i) + "-tcp.orvane.test";
        c->ManualIP = "127.0.0.1";
        c->ManualPort = std::to_string(FreePort());
        if (auto started = c->StartCmd(kFake, logger); !started) {
            std::fprintf(stderr, "start %d: %s\n", i, started.error().message.c_str());
            return 1;
        }
        tunnels.push_back(c);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (const auto& c : tunnels) {
        while (c->GetStatus() != StatusConnected) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "%s did not connect\n", c->Name.c_str());
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the start-up output settles

    const size_t threadsRunning = threadCount();
    const size_t linesBefore = linesSeen(tunnels);
    const double cpuBefore = cpuSeconds();
    const auto begun = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    const double cpu = cpuSeconds() - cpuBefore;
    const size_t lines = linesSeen(tunnels) - linesBefore;

    std::fprintf(stderr, "tunnels %d, %d lines/s each\n", count, rate);
    std::fprintf(stderr, "threads before the first tunnel: %zu, with all running: %zu\n", threadsBefore,
                 threadsRunning);
    std::fprintf(stderr, "over %.1f s: %.2f %% of a core, %zu lines handled (%.0f lines/s)\n", wall, 100.0 * cpu / wall,
                 lines, static_cast<double>(lines) / wall);

    for (const auto& c : tunnels) (void)c->StopCmd();
    for (const auto& c : tunnels) {
        if (c->Cmd) c->Cmd->Wait(std::chrono::seconds(10));
    }
    std::filesystem::remove_all(folder);
    return 0;
}
