// Start-up of many "onstartup" destinations as the start-up worker does it: StartCmd for each,
// one after the other, against the fake tunnel program on loopback addresses. Prints how many
// tunnels listen on their address in each round.
//
//   trial_autostart [destinations=20] [rounds=10] [tunnel program]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connections/connection.h"
#include "connections/process.h"

using namespace connections;

namespace {

constexpr const char* kListening = "listening for the trial";

// "listening", "failed", or "" while the tunnel has not told yet.
std::string outcome(const Connection& c) {
    const std::string text = c.TerminalLogs->Text();
    if (text.find(kListening) != std::string::npos) return "listening";
    if (text.find("bind: ") != std::string::npos) return "failed";
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    const int destinations = argc > 1 ? std::atoi(argv[1]) : 20;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
    const std::string program = argc > 3 ? argv[3] : FAKE_CLOUDFLARED;
    ::setenv("FAKE_TUNNEL_OUTPUT", (std::string(kListening) + "\n").c_str(), 1);
    const xlog::Logger logger;

    int total = 0;
    for (int round = 1; round <= rounds; ++round) {
        std::vector<ConnectionPtr> started;
        for (int i = 0; i < destinations; ++i) {
            auto c = std::make_shared<Connection>();
            c->Name = "auto" + std::to_string(i);
            c->AppType = "rdp";
            c->ZTNAUrl = c->Name + "-rdp.orvane.test";
            c->FindAvailableAddress = true;
            c->OnStartup = true;
            c->TerminalLogs = std::make_shared<TerminalLogs>();
            if (auto ok = c->StartCmd(program, logger); !ok) {
                std::fprintf(stderr, "start failed: %s\n", ok.error().message.c_str());
                return 2;
            }
            started.push_back(c);
        }
        int listening = 0;
        std::string failed;
        for (const auto& c : started) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (outcome(*c).empty() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (outcome(*c) == "listening") {
                ++listening;
            } else {
                failed += " " + c->IP + ":" + c->Port;
            }
        }
        total += listening;
        std::printf("round %d: %d of %d listening%s%s\n", round, listening, destinations,
                    failed.empty() ? "" : "; not:", failed.c_str());
        std::fflush(stdout);
        for (const auto& c : started) {
            (void)c->StopCmd();
            if (c->Cmd) (void)c->Cmd->Wait(std::chrono::seconds(5));
        }
    }
    std::printf("total: %d of %d\n", total, destinations * rounds);
    return total == destinations * rounds ? 0 : 1;
}
