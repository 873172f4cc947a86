/*
 * Runs the whole start-up, config::initialize, in a temporary folder against a collector on
 * loopback and checks what it leaves behind: settings file, key file, modes, log, console lines,
 * requests and the returned result. The Startup fixture replaces the global build settings and
 * resets the file sinks, which outlive a single run, so a test that starts twice has to end the
 * first run before the second. Heartbeats post in the background, so the tests poll for arrivals.
 * The log file is read after a flush. A few tests call config::initialize directly, for a folder
 * or options that Run does not offer, and stop that heartbeat themselves.
 */
#include "config/initialize.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <httplib.h>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>
#include <regex>

#include "build/settings.h"
#include "support/file_size_limit.h"
#include "support/testutil.h"
#include "util/xlog/file_writer.h"
#include "util/xos/user.h"
#include "xlog/collector.h"
#include "xlog/stderr_capture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Splits at line feeds and parses the pieces. Text after the last line feed is left out, so a
// half-written final line does no harm; a complete line that is not JSON makes parse throw and
// fails the test.
std::vector<nlohmann::ordered_json> jsonLines(const std::string& text) {
    std::vector<nlohmann::ordered_json> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(nlohmann::ordered_json::parse(text.substr(start, nl - start)));
    return out;
}

// Returns the first match or null. The pointer leads into the caller's vector, so that vector must
// be a named variable that outlives it.
const nlohmann::ordered_json* withMessage(const std::vector<nlohmann::ordered_json>& lines, const std::string& m) {
    for (const auto& line : lines) {
        if (line.contains("message") && line["message"] == m) return &line;
    }
    return nullptr;
}

// A sandboxed start-up: the collector on loopback, canary secrets in the build settings, the
// file sinks fresh, and every heartbeat started by a test stopped at its end.
class Startup : public ::testing::Test {
protected:
    // The fixed umask makes the file modes checked below independent of the shell that runs the
    // tests.
    void SetUp() override {
        ::umask(022);
        xlog::resetFileSinksForTest();
        // TearDown puts these back by index, so both lists must keep the same order.
        saved_ = {build::REMOTE_LOG_KEY, build::CLOUDFLARE_SERVICE_ID, build::CLOUDFLARE_SERVICE_KEY,
                  build::REMOTE_LOG_URL, build::REMOTE_LOG_HEALTH_URL};
        build::REMOTE_LOG_KEY = "Splunk canary-remote-log-key-5d1e";
        build::CLOUDFLARE_SERVICE_ID = "canary-service-id-93ab";
        build::CLOUDFLARE_SERVICE_KEY = "canary-service-secret-c07f";
        build::REMOTE_LOG_URL = collector.RawUrl();
        build::REMOTE_LOG_HEALTH_URL = collector.HealthUrl();
    }
    void TearDown() override {
        // The heartbeats end first, while the collector they post to and the log sinks are still
        // there.
        for (auto& heartbeat : heartbeats_) heartbeat->Stop();
        build::REMOTE_LOG_KEY = saved_[0];
        build::CLOUDFLARE_SERVICE_ID = saved_[1];
        build::CLOUDFLARE_SERVICE_KEY = saved_[2];
        build::REMOTE_LOG_URL = saved_[3];
        build::REMOTE_LOG_HEALTH_URL = saved_[4];
        xlog::resetFileSinksForTest();
    }

    // The default period of 15 s leaves a short test with the first pulse alone; tests that need
    // several pass a shorter one.
    util::Result<config::Initialized> Run(const std::string& tagState = "", xlog::Level level = xlog::Level::Info,
                                          std::chrono::milliseconds period = 15s) {
        auto result =
            config::initialize(dir.str(), "orvanezt", tagState, level,
                               {.healthCheckBound = 10s, .heartbeat = {.period = period, .requestTimeout = 10s}});
        // Kept here so that TearDown can stop the heartbeat even when an ASSERT leaves the test
        // early. A failed start has none to keep.
        if (result) heartbeats_.push_back(result->heartbeat);
        return result;
    }
    // Stops the heartbeats so far and lets the next run set up its own file sinks.
    void EndRun() {
        for (auto& heartbeat : heartbeats_) heartbeat->Stop();
        heartbeats_.clear();
        xlog::resetFileSinksForTest();
    }

    fs::path appDir() const { return dir / "orvanezt"; }
    // Flushes before reading, so that events logged so far are in the file. It reads below the
    // fixture's own folder, so a run started elsewhere has to read its log itself.
    std::string logText(const config::Initialized& run) const {
        // EXPECT and not ASSERT: the latter returns without a value, which does not compile in a
        // function that returns a string.
        EXPECT_TRUE(run.sinks->Flush(5s));
        return testutil::ReadFile(appDir() / "log" / "log");
    }
    // Pulses and log events arrive at the same URL; the level "pulse" tells them apart.
    std::vector<nlohmann::json> pulses() const {
        std::vector<nlohmann::json> out;
        for (auto& post : collector.RawPosts()) {
            auto json = nlohmann::json::parse(post.body);
            if (json["level"] == "pulse") out.push_back(json);
        }
        return out;
    }
    // The counterpart of pulses(): returns the other bodies as raw text, ready for a plain search.
    std::vector<std::string> nonPulseBodies() const {
        std::vector<std::string> out;
        for (auto& post : collector.RawPosts()) {
            if (nlohmann::json::parse(post.body)["level"] != "pulse") out.push_back(post.body);
        }
        return out;
    }

    // GoogleTest builds a new fixture for each test, so the recorded requests and the folder start
    // empty.
    testcollector::FakeCollector collector;
    testutil::TempDir dir;

private:
    // Key, service id, service key, log URL and health URL, in that order.
    std::vector<std::string> saved_;
    std::vector<std::shared_ptr<config::HeartbeatControl>> heartbeats_;
};

TEST_F(Startup, FirstRunMakesSettingsLogAndKeyAndStampsEveryEvent) {
    // Capturing has to begin before the run, or the console lines of the start-up would be missed.
    testcollector::StderrCapture console;
    auto run = Run();
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->logger.GetLevel(), xlog::Level::Info);

    // Settings file with every key.
    YAML::Node yaml = YAML::LoadFile((appDir() / "config.yaml").string());
    std::vector<std::string> keys;
    for (auto it = yaml.begin(); it != yaml.end(); ++it) keys.push_back(it->first.as<std::string>());
    // The dots belong to flat key names: the loop visits the top level of the file and does not
    // descend into "extensions" or any other value.
    EXPECT_EQ(keys, (std::vector<std::string>{"cloudflared", "enable_admin", "connectionlist", "keyfile", "loglevel",
                                              "tagstate", "update", "ugs", "sapgui.path", "saperion.path",
                                              "applications.notifications", "extensions"}));

    // Key file: 64 lower-case hex digits, 0600, in a 0700 directory.
    std::string key = testutil::ReadFile(appDir() / "encrypt" / "key");
    // regex_match must cover the whole text, so a line break after the digits would fail as well.
    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}"))) << key;
    EXPECT_EQ(testutil::ModeOf(appDir() / "encrypt" / "key"), 0600u);
    EXPECT_EQ(testutil::ModeOf(appDir() / "encrypt"), 0700u);

    // The rolling log holds JSON events with the ten context fields in order.
    auto lines = jsonLines(logText(*run));
    // The message names the log folder; the file itself is log/log.
    const auto* initialized = withMessage(lines, "initialized logger: " + (appDir() / "log").string());
    ASSERT_NE(initialized, nullptr);
    std::vector<std::string> members;
    for (auto& [k, v] : initialized->items()) members.push_back(k);
    // The context fields stand between the level and the time, and in another order than in a
    // pulse. ordered_json keeps the order of the line, which makes this comparison possible.
    EXPECT_EQ(members, (std::vector<std::string>{"level", "session.id", "runtime.goos", "runtime.goarch",
                                                 "application.user", "application.directory", "application.build",
                                                 "application.name", "application.version", "application.environment",
                                                 "application.dashboard", "time", "message"}));
    // The id is made at start-up, so the expected value comes from the returned config; the pulse
    // below must carry the same one.
    EXPECT_EQ((*initialized)["session.id"], run->config.SessionIDText());
    EXPECT_EQ((*initialized)["runtime.goos"], build::TARGET_OS);
    EXPECT_EQ((*initialized)["runtime.goarch"], build::TARGET_ARCH);
    EXPECT_EQ((*initialized)["application.user"], xos::TrueUserName().value());
    EXPECT_EQ((*initialized)["application.directory"], "orvanezt");
    EXPECT_EQ((*initialized)["application.build"], build::APP_BUILD);
    EXPECT_EQ((*initialized)["application.name"], build::APP_NAME);
    EXPECT_EQ((*initialized)["application.version"], build::APP_VERSION);
    EXPECT_EQ((*initialized)["application.environment"], build::APP_ENVIRONMENT);
    EXPECT_EQ((*initialized)["application.dashboard"], build::UPDATE_DOWNLOAD_URL);
    EXPECT_NE(withMessage(lines, "initialized config: " + (appDir() / "config.yaml").string()), nullptr);
    EXPECT_EQ(withMessage(lines, "created logger and loaded from config: " + (appDir() / "config.yaml").string()),
              nullptr);  // debug, below the settings' level

    // The collector: one probe, the run's events, and the first pulse of this session.
    ASSERT_TRUE(testutil::WaitFor([&] { return !pulses().empty() && nonPulseBodies().size() >= 2; }));
    auto probes = collector.Requests("GET", "/services/collector/health");
    ASSERT_EQ(probes.size(), 1u);
    // Covers the probe, the events and the pulse together: they all carry the three headers, and
    // none may repeat a secret in its body.
    for (const auto& request : collector.Requests()) {
        EXPECT_EQ(request.Header("Authorization"), "Splunk canary-remote-log-key-5d1e");
        EXPECT_EQ(request.Header("CF-Access-Client-Id"), "canary-service-id-93ab");
        EXPECT_EQ(request.Header("CF-Access-Client-Secret"), "canary-service-secret-c07f");
        EXPECT_EQ(request.body.find("canary"), std::string::npos) << request.body;
    }
    EXPECT_EQ(pulses()[0]["heartbeat"], "1");
    EXPECT_EQ(pulses()[0]["session.id"], run->config.SessionIDText());

    // No secret in the log file or on the console.
    console.Restore();
    // The console gets a readable form with a short level name, INF, unlike the JSON in the file.
    EXPECT_NE(console.Text().find(" INF initialized config: "), std::string::npos) << console.Text();
    EXPECT_EQ(console.Text().find("canary"), std::string::npos);
    EXPECT_EQ(logText(*run).find("canary"), std::string::npos);
}

TEST_F(Startup, SecondRunKeepsTheKeyAndTakesTheTagStateFromTheCommandLine) {
    auto first = Run("Production");
    ASSERT_TRUE(first) << first.error().message;
    std::string key = testutil::ReadFile(appDir() / "encrypt" / "key");
    EXPECT_EQ(YAML::LoadFile((appDir() / "config.yaml").string())["tagstate"].as<std::string>(), "Production");
    // Without this the second run would meet the file sinks of the first.
    EndRun();

    auto second = Run("");
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(testutil::ReadFile(appDir() / "encrypt" / "key"), key);
    // The empty tag state of the second start replaces the stored "Production"; an empty argument
    // does not mean "keep the old one".
    EXPECT_EQ(YAML::LoadFile((appDir() / "config.yaml").string())["tagstate"].as<std::string>(), "");
    // The key lasts across starts, the session id does not.
    EXPECT_NE(first->config.SessionIDText(), second->config.SessionIDText());
}

TEST_F(Startup, LevelNamesOfTheSettingsFile) {
    // Names match in exact case: "info" and the empty name give Info, while "Info" is unknown and
    // falls to Debug, like "warn" and "trace".
    struct Case {
        std::string name;
        xlog::Level level;
    } cases[] = {
        {"fatal", xlog::Level::Fatal}, {"error", xlog::Level::Error}, {"info", xlog::Level::Info},
        {"", xlog::Level::Info},       {"debug", xlog::Level::Debug}, {"warn", xlog::Level::Debug},
        {"DEBUG", xlog::Level::Debug}, {"trace", xlog::Level::Debug}, {"Info", xlog::Level::Debug},
    };
    for (const auto& c : cases) EXPECT_EQ(config::lookupLogLevel(c.name), c.level) << c.name;

    // The bootstrap level is at least as detailed as Info: Error and Panic are raised to it, Debug
    // and Trace pass unchanged.
    EXPECT_EQ(config::bootstrapLevel(xlog::Level::Error), xlog::Level::Info);
    EXPECT_EQ(config::bootstrapLevel(xlog::Level::Panic), xlog::Level::Info);
    EXPECT_EQ(config::bootstrapLevel(xlog::Level::Debug), xlog::Level::Debug);
    EXPECT_EQ(config::bootstrapLevel(xlog::Level::Trace), xlog::Level::Trace);

    // "warn" is no name of the table: the run logs at debug, whatever the command line asked.
    fs::create_directories(appDir());
    testutil::WriteFile(appDir() / "config.yaml", "loglevel: warn\n");
    auto run = Run("", xlog::Level::Error);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->logger.GetLevel(), xlog::Level::Debug);
    auto lines = jsonLines(logText(*run));
    // The same debug line that the first test finds missing at info; here it must be there.
    EXPECT_NE(withMessage(lines, "created logger and loaded from config: " + (appDir() / "config.yaml").string()),
              nullptr);
    EXPECT_NE(withMessage(lines, "verified encryption file: " + run->config.Keyfile), nullptr);
}

TEST_F(Startup, KeyFileWhoseDirectoryHasNoParentFailsTheStartUp) {
    fs::create_directories(appDir());
    // The folder "missing" is never made. The start creates the key's own folder but not the
    // parents above it, so mkdir fails.
    std::string keyfile = (dir / "missing" / "encrypt" / "key").string();
    testutil::WriteFile(appDir() / "config.yaml", "keyfile: " + keyfile + "\n");
    auto run = Run();
    ASSERT_FALSE(run);
    // The message names the stages from the outside in, and the folder in it ends with a slash.
    EXPECT_EQ(run.error().message, "error initializing config: error creating encrypt directory: mkdir " +
                                       (dir / "missing" / "encrypt").string() + "/: no such file or directory");
}

// A key file cut short (a full disk) would count as present at every later start and never be
// made again; a failed write must leave no key file behind.
TEST(KeyFile, FailedWriteLeavesNoKeyFileAndTheNextStartMakesIt) {
    testutil::TempDir dir;
    std::string keyfile = (dir / "encrypt" / "key").string();
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with "file too large" instead.
    auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Just the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    rlimit lowered = saved;
    lowered.rlim_cur = 10;  // the write stops after 10 of the 64 digits
    setrlimit(RLIMIT_FSIZE, &lowered);
    auto failed = config::verifyEncryptFile(keyfile, xlog::Logger());
    // Limit and handler are restored before the first check, so an ASSERT that leaves the test
    // cannot carry them into later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "error writing keyfile: write " + keyfile + ": file too large");
    ASSERT_TRUE(fs::is_directory(dir / "encrypt"));
    // Empty means that no partial file under another name is left either.
    EXPECT_TRUE(fs::is_empty(dir / "encrypt"));

    // The folder exists by now, so this call also shows that an existing one is accepted.
    ASSERT_TRUE(config::verifyEncryptFile(keyfile, xlog::Logger()));
    EXPECT_TRUE(std::regex_match(testutil::ReadFile(keyfile), std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(testutil::ModeOf(keyfile), 0600u);
}

TEST_F(Startup, UnhealthyCollectorGetsPulsesButNoEvents) {
    // 204 counts as unhealthy just like 503, although it is a success status in HTTP.
    for (int status : {503, 204}) {
        SCOPED_TRACE(status);
        collector.SetHealthStatus(status);
        testutil::TempDir runDir;
        testcollector::StderrCapture console;
        // The collector is shared by both passes and keeps its records, so the second pass must
        // look behind the pulses of the first.
        size_t pulsesBefore = pulses().size();
        auto result = config::initialize(runDir.str(), "orvanezt", "", xlog::Level::Info,
                                         {.heartbeat = {.period = 50ms, .requestTimeout = 10s}});
        ASSERT_TRUE(result) << result.error().message;
        // Two pulses: by the second, any event of the run would have reached the collector too.
        ASSERT_TRUE(testutil::WaitFor([&] { return pulses().size() >= pulsesBefore + 2; }));
        result->heartbeat->Stop();
        EXPECT_EQ(nonPulseBodies(), std::vector<std::string>{});
        // The counter restarts with each start. If the first pass left two pulses, index 2 must
        // carry "1" again and index 3 "2".
        EXPECT_EQ(pulses()[pulsesBefore]["heartbeat"], "1");
        EXPECT_EQ(pulses()[pulsesBefore + 1]["heartbeat"], "2");

        ASSERT_TRUE(result->sinks->Flush(5s));
        // Read directly, since logText looks in the fixture's folder and this run has its own.
        auto lines = jsonLines(testutil::ReadFile(runDir / "orvanezt" / "log" / "log"));
        const auto* failed = withMessage(lines, "remote log health check failed, using local log");
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ((*failed)["level"], "error");
        EXPECT_EQ((*failed)["error"], status == 503 ? "error checking remote log health: 503 Service Unavailable"
                                                    : "error checking remote log health: 204 No Content");
        console.Restore();
        EXPECT_NE(console.Text().find(" ERR remote log health check failed, using local log error="), std::string::npos)
            << console.Text();
        // The next pass logs into a new folder, so the sinks of this one must go first.
        xlog::resetFileSinksForTest();
    }
}

TEST_F(Startup, UnreachableCollectorStillStartsAndLogsEveryFailedPulse) {
    std::string closed = "http://127.0.0.1:" + std::to_string(testcollector::ClosedPort());
    // Both addresses now lead to a port where nothing listens; TearDown puts the saved ones back.
    build::REMOTE_LOG_HEALTH_URL = closed + "/services/collector/health";
    build::REMOTE_LOG_URL = closed + "/services/collector/raw";
    testcollector::StderrCapture console;
    auto run = Run("", xlog::Level::Info, 20ms);
    ASSERT_TRUE(run) << run.error().message;
    ASSERT_TRUE(testutil::WaitFor([&] {
        // The condition flushes on each try, so that failures logged since the last look can be
        // counted.
        run->sinks->Flush(5s);
        auto text = testutil::ReadFile(appDir() / "log" / "log");
        size_t count = 0;
        // Moving on by one character from a match is enough to find the next one and not the same
        // again.
        for (size_t at = 0;
             (at = text.find("\"message\":\"error checking application pulse\"", at)) != std::string::npos; ++at)
            ++count;
        return count >= 3;
    }));
    // Ending the heartbeat first keeps the text from growing while it is checked. The result still
    // holds its sinks, so logText can flush them.
    EndRun();
    std::string text = logText(*run);
    auto lines = jsonLines(text);
    const auto* failed = withMessage(lines, "remote log health check failed, using local log");
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE((*failed)["error"].get<std::string>().starts_with("error checking remote log health: GET " +
                                                                  build::REMOTE_LOG_HEALTH_URL + ": "));
    const auto* pulse = withMessage(lines, "error checking application pulse");
    ASSERT_NE(pulse, nullptr);
    EXPECT_EQ((*pulse)["session.id"], run->config.SessionIDText());  // logged through the run's logger
    console.Restore();
    EXPECT_EQ(text.find("canary"), std::string::npos);
    EXPECT_EQ(console.Text().find("canary"), std::string::npos);
    // The fixture's collector is running, but neither the probe nor a pulse may reach it.
    EXPECT_TRUE(collector.Requests().empty());
}

// A full disk: a start whose settings file already holds what the start would write goes on
// without writing; one that needs the rewrite goes on too, with the record as read and the
// error kept for the window (and logged).
TEST_F(Startup, AFullDiskDoesNotStopTheStart) {
    // This run writes the complete settings file, so the next start has nothing to change in it.
    auto first = Run();
    ASSERT_TRUE(first) << first.error().message;
    EndRun();
    const fs::path settings = appDir() / "config.yaml";
    const std::string written = testutil::ReadFile(settings);

    // Declared outside the block, so the result outlives the limit and the checks run after it is
    // lifted.
    util::Result<config::Initialized> same;
    {
        testutil::FileSizeLimit full(0);
        same = Run();
    }
    ASSERT_TRUE(same) << same.error().message;
    // No error, because no write was tried: a rewrite of equal content would have failed under the
    // limit.
    EXPECT_FALSE(same->saveError);
    EXPECT_EQ(testutil::ReadFile(settings), written);
    EndRun();

    // With one key the file lacks the others, so the start wants to rewrite it and fails.
    testutil::WriteFile(settings, "loglevel: error\n");
    util::Result<config::Initialized> changed;
    {
        testutil::FileSizeLimit full(0);
        changed = Run();
    }
    ASSERT_TRUE(changed) << changed.error().message;
    ASSERT_TRUE(changed->saveError);
    EXPECT_EQ(changed->saveError->message, "error saving defaults to config file: error writing config file: write " +
                                               settings.string() + ": file too large");
    EXPECT_EQ(changed->config.LogLevel, "error");
    // The failed save must leave the old file whole, neither cut short nor emptied.
    EXPECT_EQ(testutil::ReadFile(settings), "loglevel: error\n");
    // The collector is healthy: the run's error event reaches it (the log file cannot grow).
    EXPECT_TRUE(testutil::WaitFor([&] {
        for (const auto& body : nonPulseBodies()) {
            if (body.find("error saving defaults to config file") != std::string::npos) return true;
        }
        return false;
    }));

    // Other failures still end the start.
    EndRun();
    // This file lacks keys too, but a failed save alone does not end a start; the key folder that
    // cannot be made does.
    testutil::WriteFile(settings, "keyfile: " + (dir / "missing" / "encrypt" / "key").string() + "\n");
    {
        testutil::FileSizeLimit full(0);
        EXPECT_FALSE(Run());
    }
}

// The folder holds host names, user names and sealed passwords: the user's alone, whether the
// start makes it or finds it open to others. The files inside keep their modes.
TEST_F(Startup, TheApplicationFolderIsTheUsersAlone) {
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing 0755 folder" : "new folder");
        // On the first pass there is nothing to end. On the second it stops the earlier heartbeat
        // and releases the log before the folder is removed.
        EndRun();
        fs::remove_all(appDir());
        if (existing) {
            fs::create_directories(appDir());
            // Sets the mode outright, so the folder is open to others whatever the umask.
            fs::permissions(appDir(), fs::perms(0755));
            testutil::WriteFile(appDir() / "connections.json", "{}");
            fs::permissions(appDir() / "connections.json", fs::perms(0644));
        }
        auto run = Run();
        ASSERT_TRUE(run) << run.error().message;
        EXPECT_EQ(testutil::ModeOf(appDir()), 0700u);
        EXPECT_EQ(testutil::ModeOf(appDir() / "log"), 0700u);
        // The file's mode would let others read it; they are kept out by the folder, whose 0700
        // gives them no way in.
        EXPECT_EQ(testutil::ModeOf(appDir() / "config.yaml"), 0655u);
        if (existing) {
            EXPECT_EQ(testutil::ModeOf(appDir() / "connections.json"), 0644u);
        }
    }
}

// The window waits for the probe: a collector that answers only after a few seconds is given
// up on and the run logs locally.
TEST_F(Startup, ACollectorSlowerThanTheProbesBoundIsUnhealthy) {
    // A collector that takes the health request and answers only after 8 s (or once released).
    // A plain socket, not a second HTTP server library instance beside the fixture's collector:
    // the library's servers race with each other inside it under ThreadSanitizer.
    std::mutex mutex;
    // The mutex guards done; the condition variable wakes the serving thread early, so the test
    // need not sit out the full 8 s.
    std::condition_variable released;
    bool done = false;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 from the zeroed structure lets the system choose a free port; getsockname reads the
    // choice back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // These checks come before the thread starts, so leaving the test here abandons no running
    // thread.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    std::thread serving([&] {
        pollfd ready{listener, POLLIN, 0};
        // Gives up after 15 s without a connection, so the join below ends even if the probe never
        // comes.
        if (::poll(&ready, 1, 15000) <= 0) return;
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        std::string request;
        char buffer[4096];
        // A blank line ends the head of an HTTP request, and the probe has no body. A read of 0 or
        // less means that the client closed or failed.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::read(connection, buffer, sizeof buffer);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        {
            std::unique_lock lock(mutex);
            // The predicate covers a release that came before the wait, as well as a wake-up
            // without cause.
            released.wait_for(lock, 8s, [&] { return done; });
        }
        // The late answer is a healthy 200, so lateness is the sole reason for failing. A bound
        // longer than 8 s would accept it, and the check for the logged failure would find
        // nothing.
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!::write(connection, answer.data(), answer.size());
        ::close(connection);
    });
    build::REMOTE_LOG_HEALTH_URL = "http://127.0.0.1:" + std::to_string(port) + "/services/collector/health";

    // The bound as the client starts with it.
    auto run = config::initialize(dir.str(), "orvanezt", "", xlog::Level::Info,
                                  {.heartbeat = {.period = 15s, .requestTimeout = 10s}});
    {
        // Set under the lock, so the change cannot slip in between the thread's look at done and
        // its going to sleep.
        std::lock_guard lock(mutex);
        done = true;
    }
    released.notify_all();
    // Joined before the first ASSERT: leaving the test with a thread still joinable would
    // terminate the whole process.
    serving.join();
    ::close(listener);
    ASSERT_TRUE(run) << run.error().message;
    // This run did not go through Run, so TearDown does not know its heartbeat.
    run->heartbeat->Stop();
    auto lines = jsonLines(logText(*run));
    const auto* failed = withMessage(lines, "remote log health check failed, using local log");
    ASSERT_NE(failed, nullptr);
    // "GET" after the prefix marks a transport failure; an answer with a bad status would show the
    // status there, such as "503 Service Unavailable".
    EXPECT_TRUE((*failed)["error"].get<std::string>().starts_with("error checking remote log health: GET "))
        << (*failed)["error"];
}

}  // namespace
