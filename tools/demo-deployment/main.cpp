// ztna-demo-deployment: the deployment's services on 127.0.0.1 for the demo build and the
// integration tests. Prints what a client needs ("port=", "gui-flags=", ...) and serves until
// SIGINT or SIGTERM.
#include <CLI/CLI.hpp>
#include <signal.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "banner.h"
#include "deployment.h"
#include "util/xencrypt/encrypt.h"

namespace {

// Returns nullopt only when the file cannot be opened; an empty file gives an empty string. Binary
// mode keeps the bytes of a program unchanged.
std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// isspace is undefined for negative values, hence the casts to unsigned char. Text made only of
// whitespace becomes empty.
std::string trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    size_t first = 0;
    while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    return text.substr(first);
}

// A key from its flag, else from the folder's file, else a fresh random one.
bool resolveKey(std::string& value, const std::filesystem::path& file, int randomBytes) {
    if (!value.empty()) return true;
    // A file that exists wins even if nothing is left after trimming: the value is then empty and
    // no random key is made. Empty files for both service-id and service-secret therefore switch
    // off the access check in Deployment.
    if (auto text = readFile(file)) {
        value = trimmed(*text);
        return true;
    }
    // The random key is not written back to the folder, so the next start makes a different one.
    // Clients have to take it from the printed flags.
    auto key = xencrypt::GenerateKey(randomBytes);
    if (!key) {
        std::fprintf(stderr, "%s\n", key.error().message.c_str());
        return false;
    }
    value = *key;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Local release information, tunnel program download, group selection and event collector"};
    int port = 47631;
    std::string configDir = DEMO_DEFAULT_CONFIG_DIR;
    std::string fakeTunnel = DEMO_DEFAULT_FAKE_TUNNEL;
    std::string stateDir;
    std::string releaseFile, groupsFile;
    demo::Keys keys;
    // Negative means no banner at all, because 0 is already a valid request for a free port.
    int bannerPort = -1;
    app.add_option("--port", port, "port on 127.0.0.1; 0 picks a free one")->capture_default_str();
    app.add_option("--config-dir", configDir,
                   "folder with release.yaml, groups.json and the key files ztr.key, ugs.key, service-id, "
                   "service-secret, collector-auth")
        ->capture_default_str();
    app.add_option("--fake-tunnel", fakeTunnel, "program packed as \"cloudflared\"")->capture_default_str();
    app.add_option("--state-dir", stateDir, "folder for the recordings (requests.log, events.jsonl, pulses.jsonl)");
    app.add_option("--release", releaseFile, "release information template (default <config-dir>/release.yaml)");
    app.add_option("--groups", groupsFile, "group selection document (default <config-dir>/groups.json)");
    app.add_option("--ztr-key", keys.ztr, "key of the release information (64 hex digits)");
    app.add_option("--ugs-key", keys.ugs, "key of the group selection document (64 hex digits)");
    app.add_option("--service-id", keys.serviceId, "expected CF-Access-Client-Id");
    app.add_option("--service-secret", keys.serviceSecret, "expected CF-Access-Client-Secret");
    app.add_option("--collector-auth", keys.collectorAuth, "expected Authorization of the collector");
    app.add_option("--banner-port", bannerPort,
                   "also serve the demo destination's greeting on this port of 127.0.0.1 (0: a free one)");
    // The macro returns from main on --help or a bad flag, so the code below sees only parsed
    // options.
    CLI11_PARSE(app, argc, argv);

    std::filesystem::path dir(configDir);
    // resolveKey prints its own error, and the chain stops at the first failure. The 32 bytes of
    // the first two keys correspond to the 64 hex digits their flags ask for.
    if (!resolveKey(keys.ztr, dir / "ztr.key", 32) || !resolveKey(keys.ugs, dir / "ugs.key", 32) ||
        !resolveKey(keys.serviceId, dir / "service-id", 16) ||
        !resolveKey(keys.serviceSecret, dir / "service-secret", 32) ||
        !resolveKey(keys.collectorAuth, dir / "collector-auth", 16))
        return 1;

    demo::Settings settings;
    settings.keys = keys;
    settings.stateDir = stateDir;
    // A path given by flag is used as it stands, not looked up inside the config folder.
    auto release = readFile(releaseFile.empty() ? dir / "release.yaml" : std::filesystem::path(releaseFile));
    auto groups = readFile(groupsFile.empty() ? dir / "groups.json" : std::filesystem::path(groupsFile));
    auto tunnel = readFile(fakeTunnel);
    if (!release || !groups) {
        std::fprintf(stderr, "release.yaml or groups.json missing (config dir %s)\n", configDir.c_str());
        return 1;
    }
    if (fakeTunnel.empty() || !tunnel) {
        std::fprintf(stderr, "cannot read the tunnel program to pack (--fake-tunnel \"%s\")\n", fakeTunnel.c_str());
        return 1;
    }
    settings.releaseTemplate = *release;
    settings.groupsJson = *groups;
    settings.tunnelProgram = *tunnel;

    // Signals are taken by sigwait below, not by the server's threads.
    sigset_t stopSignals;
    // The mask has to be set before Deployment and Banner start their threads, because new threads
    // inherit it. A thread with these signals unblocked could receive one, and its default action
    // would end the process before the Stop calls.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // If the banner fails below, the early return relies on the destructor to stop the server that
    // is already running.
    demo::Deployment deployment;
    auto published = deployment.Start(settings, port);
    if (!published) {
        std::fprintf(stderr, "%s\n", published.error().message.c_str());
        return 1;
    }
    demo::Banner banner;
    // The banner starts before anything is printed for the server, so its port comes first in the
    // output.
    if (bannerPort >= 0) {
        auto listening = banner.Start(bannerPort);
        if (!listening) {
            std::fprintf(stderr, "%s\n", listening.error().message.c_str());
            return 1;
        }
        std::printf("banner=127.0.0.1:%d\n", *listening);
    }
    std::printf("port=%d\n", published->port);
    std::printf("url=%s\n", published->baseURL.c_str());
    std::printf("ztr-url=%s\n", published->ztrURL.c_str());
    std::printf("ugs-url=%s\n", published->ugsURL.c_str());
    std::printf("archive-url=%s\n", published->archiveURL.c_str());
    std::printf("tunnel-sha256=%s\n", published->tunnelSha256.c_str());
    std::printf("gui-flags=%s\n", demo::GuiFlags(keys, *published).c_str());
    // Printed last, when both servers are listening, so a parent process can wait for this line.
    // The flush is needed because output to a pipe is buffered and main blocks right after.
    std::printf("ready\n");
    std::fflush(stdout);

    int signal = 0;
    // A signal that arrived during startup stays pending while blocked and is taken here at once.
    sigwait(&stopSignals, &signal);
    // The destructors call Stop again, which then finds no thread left to join.
    banner.Stop();
    deployment.Stop();
    return 0;
}
