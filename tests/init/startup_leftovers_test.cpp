// Start-up removes the temporary files an interrupted earlier run left: in the application
// directory and, of the tunnel program's downloads, in the temporary directory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "build/settings.h"
#include "config/initialize.h"
#include "support/testutil.h"
#include "util/xlog/file_writer.h"
#include "xlog/collector.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets both the access time and the modification time of the file two minutes into the past, so it
// looks left by an earlier run rather than written just now.
void age(const fs::path& path) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 120;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(StartupLeftovers, AreRemovedBesideTheFilesAndInTheTemporaryDirectory) {
    testcollector::FakeCollector collector;
    testutil::TempDir dir;
    testutil::TempDir tmp;
    // Stays empty when TMPDIR was not set at all, so the end of the test can unset it again
    // instead of leaving it set to an empty string.
    std::optional<std::string> savedTmp;
    if (const char* old = std::getenv("TMPDIR")) savedTmp = old;
    ::setenv("TMPDIR", tmp.str().c_str(), 1);
    const std::string savedUrl = build::REMOTE_LOG_URL, savedHealth = build::REMOTE_LOG_HEALTH_URL;
    build::REMOTE_LOG_URL = collector.RawUrl();
    build::REMOTE_LOG_HEALTH_URL = collector.HealthUrl();
    xlog::resetFileSinksForTest();

    const fs::path app = dir / "orvanezt";
    fs::create_directories(app / "encrypt");
    const fs::path gone[] = {app / ".config.yaml.tmp.4242.0.9f3c", app / ".connections.json.tmp.4242.1.77",
                             app / "encrypt" / ".key.tmp.4242.0.1", app / "cloudflared.new-a1B2c3",
                             tmp / "cloudflared3141592653"};
    for (const auto& path : gone) {
        testutil::WriteFile(path, "left over");
        age(path);
    }
    // Shares its prefix with an aged name in the list above but keeps its fresh modification time.
    // Age alone sets the two apart, so a clean-up that went by name only would fail here.
    const fs::path young = app / "cloudflared.new-Zz9Zz9";
    testutil::WriteFile(young, "being installed");

    auto run = config::initialize(dir.str(), "orvanezt", "", xlog::Level::Info,
                                  {.healthCheckBound = 10s, .heartbeat = {.period = 15s, .requestTimeout = 10s}});
    ASSERT_TRUE(run) << run.error().message;
    // The heartbeat is stopped while the fake collector and its addresses are still in place; the
    // build settings are process-wide and are put back only afterwards.
    run->heartbeat->Stop();
    for (const auto& path : gone) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(young));

    xlog::resetFileSinksForTest();
    build::REMOTE_LOG_URL = savedUrl;
    build::REMOTE_LOG_HEALTH_URL = savedHealth;
    if (savedTmp) ::setenv("TMPDIR", savedTmp->c_str(), 1);
    else ::unsetenv("TMPDIR");
}

}  // namespace
