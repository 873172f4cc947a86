#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "support/testutil.h"
#include "util/xlog/file_writer.h"
#include "util/xlog/sinks.h"
#include "xlog/collector.h"

namespace {

// The client never stops its sinks: the process simply ends while their threads run, one of
// them stuck in a post to a collector that does not answer. Ending must neither crash nor hang,
// and the lines already logged still reach the local file.
TEST(ProcessExit, EndsCleanlyWhileSinkThreadsRunAndFlushesTheLocalFile) {
    // The child re-runs this test from the start in a fresh process; it finds the parent's
    // directory in the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::unique_ptr<testutil::TempDir> own;
    std::filesystem::path dir;
    if (const char* inherited = std::getenv("ZTNA_EXIT_TEST_DIR")) {
        dir = inherited;
    } else {
        own = std::make_unique<testutil::TempDir>();
        dir = own->path();
        ::setenv("ZTNA_EXIT_TEST_DIR", dir.c_str(), 1);
    }
    testcollector::SilentListener silent;
    EXPECT_EXIT(
        {
            xlog::resetFileSinksForTest();
            auto logger = xlog::Create(
                xlog::CreateConfig(xlog::Level::Info, false, (dir / "log").string(), "",
                                   xlog::RemoteConfig{.Url = silent.Url("/services/collector/raw"), .Headers = {}}));
            std::thread other([&] {
                for (int i = 0; i < 500; ++i) logger.Info("other thread", {xlog::Int("i", i)});
            });
            for (int i = 0; i < 500; ++i) logger.Info("main thread", {xlog::Int("i", i)});
            other.join();
            logger.Info("last line");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv("ZTNA_EXIT_TEST_DIR");
    std::string text = testutil::ReadFile(dir / "log" / "log");
    EXPECT_TRUE(text.ends_with("\"message\":\"last line\"}\n"))
        << text.substr(text.size() > 200 ? text.size() - 200 : 0);
}

}  // namespace
