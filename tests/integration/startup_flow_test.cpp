// The start-up stages of the real client against the demo deployment, each a real process on
// loopback: the client built with the deployment's keys and its services on kDeploymentPort,
// run as a throwaway user on a private Xvfb and driven through its automation socket.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "cloudflared/update.h"
#include "driven_client.h"

namespace {

using namespace uitest;
using namespace std::chrono_literals;

const std::string kGroupSelectionInfo =
    "Select desired group(s) to prepopulate available endpoints.\nThis may be changed at any time in the options menu.";

// The argument vector of every process whose command line mentions `needle`.
std::vector<std::vector<std::string>> processesWith(const std::string& needle) {
    std::vector<std::vector<std::string>> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string raw = testutil::ReadFile(entry.path() / "cmdline");
        if (raw.find(needle) == std::string::npos) continue;
        std::vector<std::string> argv;
        std::istringstream in(raw);
        for (std::string arg; std::getline(in, arg, '\0');) argv.push_back(arg);
        found.push_back(argv);
    }
    return found;
}

// What a loopback service says to a new connection, up to its end; empty when nothing listens.
std::string greeting(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    std::string text;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        char buffer[256];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

int unusedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

class StartupFlow : public DrivenClient {
protected:
    void TearDown() override {
        if (deployment_ > 0) {
            kill(deployment_, SIGTERM);
            waitpid(deployment_, nullptr, 0);
        }
        if (server_.joinable()) {
            (void)!write(stop_[1], "x", 1);
            server_.join();
        }
        for (int fd : {listener_, stop_[0], stop_[1]})
            if (fd >= 0) close(fd);
        DrivenClient::TearDown();
    }

    // The deployment on kDeploymentPort; what it published ("port", "tunnel-sha256", ...).
    void startDeployment() {
        const fs::path out = base_ / "deployment.out";
        deployment_ = fork();
        if (deployment_ == 0) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            const std::string port = std::to_string(kDeploymentPort);
            const std::string state = (base_ / "state").string();
            execl(DEMO_DEPLOYMENT_PROGRAM, DEMO_DEPLOYMENT_PROGRAM, "--port", port.c_str(), "--config-dir",
                  DEMO_CONFIG_DIR, "--fake-tunnel", FAKE_TUNNEL_PROGRAM, "--state-dir", state.c_str(), "--banner-port",
                  "0", nullptr);
            _exit(127);
        }
        ASSERT_TRUE(testutil::WaitFor([&] { return testutil::ReadFile(out).find("\nready") != std::string::npos; }))
            << testutil::ReadFile(out);
        std::istringstream lines(testutil::ReadFile(out));
        for (std::string line; std::getline(lines, line);)
            if (auto eq = line.find('='); eq != std::string::npos) published_[line.substr(0, eq)] = line.substr(eq + 1);
    }

    // A deployment whose release information never comes: requests for /ztr/ are read and left
    // unanswered, every other request gets 503 at once (so the log health check before the
    // window does not wait too).
    void startHangingReleaseService() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        // As the deployment's server binds: its closed connections may still wait out their time.
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(kDeploymentPort);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener_, 16), 0);
        ASSERT_EQ(pipe2(stop_, O_CLOEXEC), 0);
        server_ = std::thread([this] {
            std::vector<int> held;
            pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            while (poll(fds, 2, -1) > 0 && !fds[1].revents) {
                int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) continue;
                std::string request;
                char buffer[4096];
                while (request.find("\r\n\r\n") == std::string::npos) {
                    ssize_t n = read(connection, buffer, sizeof buffer);
                    if (n <= 0) break;
                    request.append(buffer, static_cast<size_t>(n));
                }
                if (request.starts_with("GET /ztr/")) {
                    held.push_back(connection);
                    continue;
                }
                const std::string answer =
                    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                (void)!write(connection, answer.data(), answer.size());
                close(connection);
            }
            for (int fd : held) close(fd);
        });
    }

    fs::path appDir() const { return configFile().parent_path(); }

    bool hasText(const std::string& text) {
        for (const auto& widget : widgets())
            if (widget["text"] == text) return true;
        return false;
    }

    // Closes the main window as a user would; with tunnels running, answers "Quit" to the question.
    void closeAndExpectExit(std::chrono::seconds bound = 20s) {
        EXPECT_EQ(drive({socket_, "close", "Orvane ZTNA"}).status, 0);
        testutil::WaitFor([&] { return client_ < 0 || hasText("Quit") || widgets().empty(); }, 3s);
        if (hasText("Quit")) {
            EXPECT_TRUE(tapReachable("Quit")) << widgets().dump();
        }
        EXPECT_EQ(exitStatus(client_, bound), std::optional<int>(0)) << output();
        client_ = -1;
    }

    pid_t deployment_ = -1;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::thread server_;
    std::map<std::string, std::string> published_;
};

TEST_F(StartupFlow, FirstStartOffersTheUpdateInstallsTheTunnelAndAsksForGroupsThenTheSecondGoesStraightIn) {
    startDeployment();
    ASSERT_FALSE(HasFatalFailure());
    startDriven();
    ASSERT_TRUE(socketServed()) << output();

    // The update offer comes first and stays while the later stages run; the first-use panel
    // ends the start-up. Its information waits for the offer to close: one dialog at a time.
    ASSERT_TRUE(waitForWidget("dialog-title", "v1.3.0 Available")) << output();
    ASSERT_TRUE(waitForWidget("button", "Continue")) << widgets().dump() << output();
    EXPECT_TRUE(hasText("Download"));
    EXPECT_TRUE(hasText("Orvane ZTNA 1.3.0")) << widgets().dump();  // the stable notes' heading
    EXPECT_FALSE(hasText(kGroupSelectionInfo)) << widgets().dump();
    ASSERT_TRUE(tapReachable("Skip")) << widgets().dump();
    ASSERT_TRUE(waitForWidget("label", kGroupSelectionInfo)) << widgets().dump();
    ASSERT_TRUE(tapReachable("OK")) << widgets().dump();  // the group selection information
    ASSERT_TRUE(testutil::WaitFor([&] { return !hasText(kGroupSelectionInfo); }));

    const fs::path app = appDir();
    ASSERT_FALSE(app.empty());
    EXPECT_TRUE(testutil::WaitFor([&] {
        const std::string settings = testutil::ReadFile(app / "config.yaml");
        return settings.find("skip: 1.3.0") != std::string::npos;
    })) << testutil::ReadFile(app / "config.yaml");
    EXPECT_NE(testutil::ReadFile(app / "config.yaml").find("show_on_startup: false"), std::string::npos)
        << testutil::ReadFile(app / "config.yaml");

    // The tunnel program of the release information, installed for the user alone.
    struct stat st {};
    ASSERT_EQ(stat((app / "cloudflared").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, uid_);
    auto digest = cloudflared::getHash256((app / "cloudflared").string());
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(*digest, published_["tunnel-sha256"]);
    // The list file was missing: made empty, and nothing has been saved into it.
    ASSERT_TRUE(fs::exists(app / "connections.json"));
    EXPECT_EQ(fs::file_size(app / "connections.json"), 0u);

    // Ticking groups and "Continue": their destinations join the presets in the tree.
    ASSERT_TRUE(tapReachable("Finance")) << widgets().dump();
    ASSERT_TRUE(tapReachable("Operations")) << widgets().dump();
    ASSERT_TRUE(tapReachable("Continue")) << widgets().dump();
    ASSERT_TRUE(waitForWidget("tree-arrow", "Expand Finance")) << widgets().dump();
    EXPECT_TRUE(hasText("Operations"));
    EXPECT_TRUE(hasText("Orvane Global Applications"));
    ASSERT_TRUE(tapReachable("Expand Finance"));
    EXPECT_TRUE(waitForWidget("label", "rdp")) << widgets().dump();  // "Finance/rdp"
    // The branch's label selects it: its panel lists the destinations of every type under it.
    ASSERT_TRUE(tapReachable("Finance")) << widgets().dump();
    EXPECT_TRUE(waitForWidget("label", "ledger-rdp.orvane.example")) << widgets().dump();
    EXPECT_TRUE(waitForWidget("label", "fin-erp-prd-sap.orvane.example")) << widgets().dump();
    EXPECT_TRUE(waitForWidget("label", "reporting-db-tcp.orvane.example")) << widgets().dump();
    closeAndExpectExit();

    // Second start: a destination to start with the application.
    const std::string port = std::to_string(unusedPort());
    testutil::WriteFile(app / "connections.json",
                        R"({"5f0c1a2e-0000-4000-8000-000000000001":{"name":"Banner","apptype":"tcp",)"
                        R"("ztnaurl":"banner-tcp.orvane.example","ip":"127.0.0.1","port":")" +
                            port + R"(","onstartup":true}})");
    ASSERT_EQ(chown((app / "connections.json").c_str(), uid_, gid_), 0);
    // The deployment's stand-in tunnel program forwards to the demo destination, as in the demo.
    startDriven({"FAKE_TUNNEL_TARGET=" + published_["banner"]});
    ASSERT_TRUE(socketServed()) << output();
    ASSERT_TRUE(waitForWidget("tree-arrow", "Expand Orvane Global Applications")) << widgets().dump() << output();
    std::vector<std::vector<std::string>> tunnels;
    ASSERT_TRUE(testutil::WaitFor([&] { return !(tunnels = processesWith("banner-tcp.orvane.example")).empty(); }))
        << output();
    // The client at debug level also asks the tunnel for debug output.
    std::vector<std::string> expected = {
        (app / "cloudflared").string(), "access", "tcp", "--hostname", "banner-tcp.orvane.example", "--url",
        "tcp://127.0.0.1:" + port};
    ASSERT_EQ(tunnels.size(), 1u);
    if (tunnels[0].size() > expected.size()) {
        expected.push_back("--log-level");
        expected.push_back("debug");
    }
    EXPECT_EQ(tunnels[0], expected);
    std::string greeted;
    EXPECT_TRUE(testutil::WaitFor([&] { return !(greeted = greeting(std::stoi(port))).empty(); }));
    EXPECT_EQ(greeted, "Orvane ZTNA demo destination: you reached it through the tunnel.\n");
    EXPECT_FALSE(hasText("Continue"));
    EXPECT_FALSE(hasText("v1.3.0 Available"));  // skipped
    EXPECT_FALSE(hasText(kGroupSelectionInfo));
    // Closing the window with a tunnel running asks first; "Cancel" keeps both.
    EXPECT_EQ(drive({socket_, "close", "Orvane ZTNA"}).status, 0);
    ASSERT_TRUE(waitForWidget("label", "1 tunnel is running. Quit and stop it?")) << widgets().dump();
    ASSERT_TRUE(tapReachable("Cancel")) << widgets().dump();
    ASSERT_TRUE(testutil::WaitFor([&] { return !hasText("Quit"); })) << widgets().dump();
    EXPECT_FALSE(processesWith("banner-tcp.orvane.example").empty());
    closeAndExpectExit();
    EXPECT_TRUE(processesWith("banner-tcp.orvane.example").empty());
}

TEST_F(StartupFlow, WithTheServicesDownEachFailedStageShowsOneErrorAndTheClientRuns) {
    startDriven();
    ASSERT_TRUE(socketServed()) << output();
    ASSERT_TRUE(waitForWidget("button", "Continue")) << widgets().dump() << output();
    const auto messages = dismissDialogs();
    ASSERT_EQ(messages.size(), 3u) << testing::PrintToString(messages);
    EXPECT_EQ(messages[0], "The client could not check for updates\nerror fetching latest client info");
    EXPECT_TRUE(messages[1].starts_with("The group selection could not be read\nerror fetching ugs; ")) << messages[1];
    EXPECT_EQ(messages[2], kGroupSelectionInfo);
    ASSERT_TRUE(tapReachable("Continue"));
    ASSERT_TRUE(waitForWidget("tree-arrow", "Expand Orvane Global Applications")) << widgets().dump();
    EXPECT_EQ(kill(client_, 0), 0);
    const std::string log = output();
    EXPECT_NE(log.find("error getting latest ztna client info; "), std::string::npos) << log;
    EXPECT_NE(log.find("error fetching and decode ugs; "), std::string::npos) << log;
    EXPECT_EQ(log.find("error updating cloudflared"), std::string::npos) << log;  // skipped without release info
    closeAndExpectExit();
}

TEST_F(StartupFlow, AHangingReleaseServiceLeavesTheWindowDrawingAndClosable) {
    startHangingReleaseService();
    ASSERT_FALSE(HasFatalFailure());
    startDriven();
    ASSERT_TRUE(socketServed()) << output();
    ASSERT_TRUE(waitForWidget("label", "Checking for client update")) << widgets().dump() << output();
    // The progress bar keeps sliding: the window is drawn again and again while the request waits.
    const Window window = findWindow("Orvane ZTNA");
    ASSERT_NE(window, 0u);
    const Screenshot first = capture(window);
    EXPECT_TRUE(testutil::WaitFor([&] { return capture(window).rgb != first.rgb; }));
    // The request is bounded at 30 s; the close ends the process long before.
    closeAndExpectExit(10s);
}

// Figures for docs/performance.md, not checks (run with --gtest_also_run_disabled_tests):
// the real client on Xvfb, the deployment on loopback.
TEST_F(StartupFlow, DISABLED_FiguresStartUpWithAThousandDestinations) {
    startDeployment();
    ASSERT_FALSE(HasFatalFailure());
    startDriven();  // a first start: settings made, the first-use panel seen once
    ASSERT_TRUE(waitForWidget("button", "Continue")) << output();
    closeAndExpectExit();
    std::string list = "{";
    for (int i = 0; i < 1000; ++i) {
        list += (i ? "," : "") + ("\"d" + std::to_string(i) + "\":{\"name\":\"Destination " + std::to_string(i) +
                                  "\",\"apptype\":\"tcp\",\"ztnaurl\":\"d" + std::to_string(i) +
                                  "-tcp.orvane.example\",\"tags\":[\"Bench/" + std::to_string(i % 10) + "\"]}");
    }
    testutil::WriteFile(appDir() / "connections.json", list + "}");
    ASSERT_EQ(chown((appDir() / "connections.json").c_str(), uid_, gid_), 0);
    for (int run = 0; run < 3; ++run) {
        const auto started = std::chrono::steady_clock::now();
        startDriven();
        ASSERT_NE(findWindow("Orvane ZTNA"), 0u);
        ASSERT_TRUE(testutil::WaitFor([&] {
            return drive({socket_, "wait", "orvane-icon.png", "0"}).status == 0 || waitForWidget("image", "", 0ms);
        }));
        const auto screen = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitForWidget("tree-arrow", "Expand Bench")) << output();
        const auto mainView = std::chrono::steady_clock::now();
        auto ms = [&](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
        std::printf("run %d: start-up screen %lld ms, main view with 1,000 destinations %lld ms\n", run,
                    static_cast<long long>(ms(screen - started)), static_cast<long long>(ms(mainView - started)));
        closeAndExpectExit();
    }
}

TEST_F(StartupFlow, DISABLED_FiguresFrameGapsWhileTheReleaseServiceHangs) {
    startHangingReleaseService();
    ASSERT_FALSE(HasFatalFailure());
    startDriven();
    ASSERT_TRUE(waitForWidget("label", "Checking for client update")) << output();
    const Window window = findWindow("Orvane ZTNA");
    ASSERT_NE(window, 0u);
    // Every presented frame moves the bar: the time between two changed pictures bounds the
    // time between frames from above (a capture takes a few milliseconds).
    std::vector<uint32_t> last = capture(window).rgb;
    auto changed = std::chrono::steady_clock::now();
    const auto end = changed + std::chrono::seconds(5);
    std::chrono::steady_clock::duration longest{};
    int frames = 0;
    while (std::chrono::steady_clock::now() < end) {
        auto shot = capture(window).rgb;
        if (shot == last) continue;
        const auto now = std::chrono::steady_clock::now();
        longest = std::max(longest, now - changed);
        changed = now;
        last = std::move(shot);
        ++frames;
    }
    std::printf("frames seen in 5 s: %d, longest gap between changed frames: %lld ms\n", frames,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
    closeAndExpectExit(10s);
}

}  // namespace
