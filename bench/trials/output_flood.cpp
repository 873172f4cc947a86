// A tunnel of the fake tunnel program flooding its output for a while, with the destination's
// information dialog and an output window open (headless widgets, drawn as the event loop
// would), through the real start path. Prints the resident memory before the tunnel starts,
// after the first 10 s and at the end, and how many lines arrived, on standard error
// (standard output takes the echo of the lines, to /dev/null).
//
//   trial_output_flood [seconds]   (120 by default)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "support/quiet_stdout.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"
#include "tunnel/tunnel_fixture.h"
#include "ui/actions.h"
#include "ui/connection_output.h"
#include "util/xlog/buffered_writer.h"

namespace {

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
    testutil::QuietStdout quiet;  // the echo of every line
    tunneltest::EnvVar flood("FAKE_TUNNEL_FLOOD", "1000000000");

    toolkit::testing::Driver driver({800, 600});
    auto settings = std::make_shared<config::Config>();
    data::ApplicationOptions app{driver.Window(),
                                 toolkit::NewStack(),
                                 std::make_shared<connections::ConnectionList>(),
                                 nullptr,
                                 settings,
                                 std::make_shared<xlog::Logger>()};
    driver.SetContent(app.MainWindowContainer);

    auto c = std::make_shared<connections::Connection>();
    c->Name = "flood";
    c->ZTNAUrl = "flood.example";
    c->AppType = "tcp";
    c->ManualIP = "127.0.0.1";
    c->ManualPort = std::to_string(tunneltest::FreePort());
    ui::showConnectionInfo(app, c)();
    auto window = ui::showOutputWindow(driver.Window(), c);
    driver.Frame(2);
    const long before = residentKiB();

    if (auto started = c->StartCmd(FAKE_CLOUDFLARED, xlog::Logger()); !started) {
        std::fprintf(stderr, "start: %s\n", started.error().message.c_str());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    long early = -1;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
        driver.Step();
        driver.Frame();  // the views drawn as lines arrive
        if (early < 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(10)) early = residentKiB();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    const long after = residentKiB();
    uint64_t lines = 0;
    {
        std::lock_guard lock(c->TerminalLogs->Mutex);
        lines = c->TerminalLogs->Lines + c->TerminalLogs->Dropped;
    }
    std::fprintf(stderr,
                 "flood of %d s, %llu lines (%.0f lines/s), views open: RSS before %ld KiB, at 10 s %ld KiB, "
                 "at the end %ld KiB: growth %.1f MB (after 10 s: %.1f MB)\n",
                 seconds, static_cast<unsigned long long>(lines), static_cast<double>(lines) / seconds, before, early,
                 after, static_cast<double>(after - before) / 1024.0, static_cast<double>(after - early) / 1024.0);
    (void)c->Cmd->Kill();
    window->Close();
    // The echo's last lines go to /dev/null too, not to the terminal once it is back.
    xlog::FlushAll(std::chrono::seconds(5));
    return 0;
}
