/*
 * Writes through the plain and rolling file writers into a temporary directory and checks names,
 * modes, contents and error texts on disk. The factory functions keep one writer, or one setup
 * error, for the whole process, so a test that wants a second setup has to reset them in between;
 * tests that build a RollingWriter directly avoid that state and can use limits of a few bytes.
 * Numbered lines of fixed width make it possible to work out which line belongs in which file. The
 * last two tests go through a complete logger, including its fallback when setup fails.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "support/testutil.h"
#include "util/xlog/file_writer.h"
#include "util/xlog/sinks.h"
#include "xlog/stderr_capture.h"

namespace fs = std::filesystem;

namespace {

// The plain and rolling writers are set up once per process; each test starts afresh.
class FileSinks : public ::testing::Test {
protected:
    // The mask is fixed because the kernel removes its bits from the mode of a new file or
    // directory. Under 022 the expected 0744 and 0644 come through unchanged; under 077 they would
    // turn into 0700 and 0600.
    void SetUp() override {
        ::umask(022);
        xlog::resetFileSinksForTest();
    }
    void TearDown() override { xlog::resetFileSinksForTest(); }
    testutil::TempDir dir;
};

std::vector<std::string> rotatedNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name != "log") names.push_back(name);
    }
    // A directory is listed in no particular order. The stamps in the names have fixed width and
    // run from year to millisecond, so sorting by name puts the oldest file first.
    std::sort(names.begin(), names.end());
    return names;
}

// Lines "line-<n>" padded to `width` bytes including the line feed.
std::string numberedLine(int n, size_t width) {
    std::string line = "line-" + std::to_string(n);
    // resize would also cut a text that is too long, so width must leave room for the number: at
    // width 10, "line-" and up to four digits fit before the line feed.
    line.resize(width - 1, '.');
    return line + "\n";
}

TEST_F(FileSinks, PlainFileIsCreatedWithItsDirectoriesOnceAndAppendedTo) {
    fs::path path = dir / "a" / "b" / "plain.log";
    auto first = xlog::createFileWriter(xlog::createFileConfig(path.string()));
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE((*first)->Write("one\n"));
    EXPECT_EQ(testutil::ModeOf(dir / "a"), 0744u);
    EXPECT_EQ(testutil::ModeOf(dir / "a" / "b"), 0744u);
    EXPECT_EQ(testutil::ModeOf(path), 0644u);

    // A later request, even for another file, gets the first writer.
    auto second = xlog::createFileWriter(xlog::createFileConfig((dir / "other.log").string()));
    ASSERT_TRUE(second);
    // Compares the pointers themselves: the second request returns the same writer, and its path
    // is ignored. That is why "two" lands in plain.log and other.log is never created.
    EXPECT_EQ(first->get(), second->get());
    ASSERT_TRUE((*second)->Write("two\n"));
    EXPECT_EQ(testutil::ReadFile(path), "one\ntwo\n");
    EXPECT_FALSE(fs::exists(dir / "other.log"));

    // An existing file is appended to, not truncated.
    xlog::resetFileSinksForTest();
    auto again = xlog::createFileWriter(xlog::createFileConfig(path.string()));
    ASSERT_TRUE(again);
    ASSERT_TRUE((*again)->Write("three\n"));
    EXPECT_EQ(testutil::ReadFile(path), "one\ntwo\nthree\n");
}

TEST_F(FileSinks, PlainFileSetupErrorsAreRememberedForTheProcess) {
    testutil::WriteFile(dir / "blocker", "x");
    auto noDir = xlog::createFileWriter(xlog::createFileConfig((dir / "blocker" / "sub" / "f.log").string()));
    ASSERT_FALSE(noDir);
    // The error names the path component that is in the way, not the full directory that was asked
    // for.
    EXPECT_EQ(noDir.error().message, "unable to create directories for new logfile: mkdir " +
                                         (dir / "blocker").string() + ": not a directory");
    // The remembered error comes back even for a path that would work.
    auto later = xlog::createFileWriter(xlog::createFileConfig((dir / "fine.log").string()));
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), noDir.error());

    xlog::resetFileSinksForTest();
    // Here the directories exist, so creating them succeeds and the failure moves on to the open
    // step. The trailing slash leaves the file name empty, and the open hits the directory itself.
    fs::create_directory(dir / "isdir");
    auto noFile = xlog::createFileWriter(xlog::createFileConfig((dir / "isdir").string() + "/"));
    ASSERT_FALSE(noFile);
    EXPECT_EQ(noFile.error().message, "unable to create a new logfile: open " + dir.str() + "/isdir/: is a directory");
}

TEST_F(FileSinks, RollingFileRotatesBeforeAWriteThatWouldExceedTheLimit) {
    // 1 MiB exactly: 1024 lines of 1024 bytes fill the file; the next line starts a new one.
    auto rolling = xlog::createRollingLogger(
        {.Dirname = (dir / "log").string(), .Filename = "log", .maxSize = 1, .maxBackups = 5, .maxAge = 0});
    ASSERT_TRUE(rolling) << rolling.error().message;
    EXPECT_EQ(testutil::ModeOf(dir / "log"), 0744u);
    // Taken before the first write, and its partner after the last, so the rotation time must lie
    // between the two.
    auto before = std::chrono::system_clock::now();
    for (int i = 0; i < 1024; ++i) ASSERT_TRUE((*rolling)->Write(numberedLine(i, 1024)));
    // A write that brings the file exactly to the limit is still accepted; 1024 times 1024 is
    // 1048576 bytes and nothing has rotated. The next write would go past the limit, so the full
    // file is renamed before that line is written.
    EXPECT_EQ(fs::file_size(dir / "log" / "log"), 1048576u);
    EXPECT_TRUE(rotatedNames(dir / "log").empty());
    EXPECT_EQ(testutil::ModeOf(dir / "log" / "log"), 0600u);

    ASSERT_TRUE((*rolling)->Write(numberedLine(1024, 1024)));
    auto after = std::chrono::system_clock::now();
    auto names = rotatedNames(dir / "log");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(log-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3})"))) << names[0];
    // The stamp is the rotation time in UTC, to the millisecond.
    auto stampOf = [](std::chrono::system_clock::time_point t) {
        // Cut to whole milliseconds like the stamp in the name. With finer precision, the lower
        // bound could fall after a rotation in the same millisecond.
        auto ms = std::chrono::time_point_cast<std::chrono::milliseconds>(t);
        std::time_t secs = std::chrono::system_clock::to_time_t(ms);
        std::tm tm{};
        gmtime_r(&secs, &tm);
        char buf[64];
        std::snprintf(buf, sizeof buf, "log-%04d-%02d-%02dT%02d-%02d-%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                      static_cast<int>(ms.time_since_epoch().count() % 1000));
        return std::string(buf);
    };
    // Text comparison works as time comparison here, since both sides have the same prefix and
    // zero-padded parts from the largest unit to the smallest.
    EXPECT_GE(names[0], stampOf(before));
    EXPECT_LE(names[0], stampOf(after));
    EXPECT_EQ(fs::file_size(dir / "log" / names[0]), 1048576u);
    EXPECT_EQ(testutil::ReadFile(dir / "log" / "log"), numberedLine(1024, 1024));
    // The file opened after a rotation has to get the same private mode as the first one.
    EXPECT_EQ(testutil::ModeOf(dir / "log" / "log"), 0600u);
}

TEST_F(FileSinks, RollingKeepsTheFiveNewestRotatedFiles) {
    xlog::RollingWriter writer({.dirname = dir.str(), .filename = "log", .maxSizeBytes = 100, .maxBackups = 5});
    // Four 25-byte lines fill a file; 32 lines make seven rotations.
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(writer.Write(numberedLine(i, 25)));
    auto names = rotatedNames(dir.path());
    ASSERT_EQ(names.size(), 5u);
    // Oldest kept first: lines 8-11 ... 24-27; the current file holds 28-31.
    for (size_t k = 0; k < names.size(); ++k) {
        std::string expected;
        for (int i = 8 + 4 * static_cast<int>(k); i < 12 + 4 * static_cast<int>(k); ++i)
            expected += numberedLine(i, 25);
        EXPECT_EQ(testutil::ReadFile(dir / names[k]), expected) << names[k];
    }
    std::string current;
    for (int i = 28; i < 32; ++i) current += numberedLine(i, 25);
    EXPECT_EQ(testutil::ReadFile(dir / "log"), current);
}

TEST_F(FileSinks, RotationsWithinOneMillisecondLoseNoFile) {
    // One line fills a file, so each write after the first rotates, often several times within a
    // millisecond. maxBackups of 0 sets no limit on the number of files: all 199 are expected to
    // remain.
    xlog::RollingWriter writer({.dirname = dir.str(), .filename = "log", .maxSizeBytes = 10, .maxBackups = 0});
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(writer.Write(numberedLine(i, 10)));
    auto names = rotatedNames(dir.path());
    ASSERT_EQ(names.size(), 199u);
    std::string all;
    // Joining the files in name order and comparing with the lines in writing order checks two
    // things at once: no rotated file replaced another of the same stamp, and the names still sort
    // in the order of rotation.
    for (auto& name : names) all += testutil::ReadFile(dir / name);
    all += testutil::ReadFile(dir / "log");
    std::string expected;
    for (int i = 0; i < 200; ++i) expected += numberedLine(i, 10);
    EXPECT_EQ(all, expected);
}

TEST_F(FileSinks, RollingAppendsToAnExistingFileAndRotatesOneThatIsTooFull) {
    testutil::WriteFile(dir / "log", std::string(90, 'x'));
    {
        // The writer has to start from the size found on disk. 90 bytes plus 10 make exactly 100,
        // so this line is appended without a rotation.
        xlog::RollingWriter writer({.dirname = dir.str(), .filename = "log", .maxSizeBytes = 100, .maxBackups = 5});
        ASSERT_TRUE(writer.Write("0123456789"));
        EXPECT_EQ(testutil::ReadFile(dir / "log"), std::string(90, 'x') + "0123456789");
    }
    // The first writer is gone at the end of its block, and this one finds a full file. One more
    // byte would make 101, so the old content moves to a rotated file and "z" starts a new one.
    xlog::RollingWriter writer({.dirname = dir.str(), .filename = "log", .maxSizeBytes = 100, .maxBackups = 5});
    ASSERT_TRUE(writer.Write("z"));
    EXPECT_EQ(testutil::ReadFile(dir / "log"), "z");
    EXPECT_EQ(rotatedNames(dir.path()).size(), 1u);
}

TEST_F(FileSinks, RollingSinkGetsTheJsonEventLines) {
    auto created = xlog::CreateWithSinks(xlog::CreateConfig(xlog::Level::Debug, true, (dir / "logs").string(),
                                                            (dir / "ignored.log").string(), std::nullopt));
    ASSERT_TRUE(created.sinks);
    // An empty message leaves the key out, so the first line in the pattern ends after the time.
    // The pattern must match the whole file, which rules out extra lines.
    created.logger.Debug("");
    created.logger.Info("second", {xlog::Int("n", 2)});
    ASSERT_TRUE(created.sinks->Flush(std::chrono::seconds(5)));
    std::string text = testutil::ReadFile(dir / "logs" / "log");
    std::regex shape(R"(\{"level":"debug","time":"[0-9T:.\-]+Z"\}
\{"level":"info","n":2,"time":"[0-9T:.\-]+Z","message":"second"\}
)");
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
    EXPECT_FALSE(fs::exists(dir / "ignored.log"));  // the rolling file wins over the plain one
}

TEST_F(FileSinks, UnusableRollingDirectoryFallsBackToJsonOnStandardError) {
    // A regular file where a directory is needed makes mkdir fail, whatever rights the test runs
    // with.
    testutil::WriteFile(dir / "file", "x");
    testcollector::StderrCapture capture;
    auto created = xlog::CreateWithSinks(
        xlog::CreateConfig(xlog::Level::Info, false, (dir / "file" / "log").string(), "", std::nullopt));
    // The fallback logger comes without sinks, so callers must check the pointer before they
    // flush. There is nothing to flush here, and the capture can be restored right after the log
    // call.
    EXPECT_FALSE(created.sinks);
    created.logger.Trace("still written");
    capture.Restore();
    std::string text = capture.Text();
    auto firstEnd = text.find('\n');
    ASSERT_NE(firstEnd, std::string::npos) << text;
    std::regex first(
        R"(\{"level":"error","time":"[^"]+","message":"Falling back to a default logger due to logger setup failure: mkdir )" +
        (dir / "file").string() + R"(: not a directory"\})");
    EXPECT_TRUE(std::regex_match(text.substr(0, firstEnd), first)) << text;
    // The configuration asked for Info, yet the trace line is expected: the fallback logger does
    // not apply the configured level. The search starts at the end of the first line, so the error
    // report cannot satisfy it.
    EXPECT_NE(text.find(R"("level":"trace")", firstEnd), std::string::npos) << text;
}

}  // namespace
