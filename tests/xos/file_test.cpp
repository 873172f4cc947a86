#include "util/xos/file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/testutil.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Makes writes beyond `limit` bytes fail with "file too large" for the scope's lifetime;
// unlike permissions this also holds when the tests run as root.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, savedHandler_);
    }

private:
    rlimit saved_{};
    void (*savedHandler_)(int) = nullptr;
};

class WriteFileAtomicTest : public ::testing::Test {
protected:
    void SetUp() override { savedUmask_ = umask(022); }
    void TearDown() override { umask(savedUmask_); }
    testutil::TempDir tmp_;
    mode_t savedUmask_ = 0;
};

TEST_F(WriteFileAtomicTest, NewFileGetsTheGivenModeExistingFileKeepsItsMode) {
    auto path = tmp_ / "new.yaml";
    ASSERT_TRUE(xos::WriteFileAtomic(path.string(), "one", 0655).has_value());
    EXPECT_EQ(testutil::ReadFile(path), "one");
    EXPECT_EQ(testutil::ModeOf(path), 0655u);

    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(xos::WriteFileAtomic(path.string(), "two, longer", 0655).has_value());
    EXPECT_EQ(testutil::ReadFile(path), "two, longer");
    EXPECT_EQ(testutil::ModeOf(path), 0600u);
    ASSERT_TRUE(xos::WriteFileAtomic(path.string(), "", 0655).has_value());
    EXPECT_EQ(testutil::ReadFile(path), "");
    EXPECT_EQ(namesIn(tmp_.path()), std::vector<std::string>{"new.yaml"});
}

TEST_F(WriteFileAtomicTest, SymbolicLinkIsFollowedAndKept) {
    fs::create_directory(tmp_ / "real");
    testutil::WriteFile(tmp_ / "real" / "settings.yaml", "old");
    ASSERT_EQ(chmod((tmp_ / "real" / "settings.yaml").c_str(), 0640), 0);
    fs::create_symlink("real/settings.yaml", tmp_ / "link.yaml");
    fs::create_symlink("link.yaml", tmp_ / "link2.yaml");

    ASSERT_TRUE(xos::WriteFileAtomic((tmp_ / "link2.yaml").string(), "new", 0655).has_value());

    EXPECT_TRUE(fs::is_symlink(tmp_ / "link.yaml"));
    EXPECT_TRUE(fs::is_symlink(tmp_ / "link2.yaml"));
    EXPECT_EQ(testutil::ReadFile(tmp_ / "real" / "settings.yaml"), "new");
    EXPECT_EQ(testutil::ModeOf(tmp_ / "real" / "settings.yaml"), 0640u);
    EXPECT_EQ(namesIn(tmp_ / "real"), std::vector<std::string>{"settings.yaml"});

    // A dangling link creates the file it names.
    fs::create_symlink("real/missing.yaml", tmp_ / "dangling.yaml");
    ASSERT_TRUE(xos::WriteFileAtomic((tmp_ / "dangling.yaml").string(), "made", 0655).has_value());
    EXPECT_TRUE(fs::is_symlink(tmp_ / "dangling.yaml"));
    EXPECT_EQ(testutil::ReadFile(tmp_ / "real" / "missing.yaml"), "made");
}

TEST_F(WriteFileAtomicTest, FailedWriteLeavesThePreviousFileAndNoTemporary) {
    auto path = tmp_ / "settings.yaml";
    testutil::WriteFile(path, "previous");
    std::string big(4096, 'x');
    util::Result<void> written;
    {
        FileSizeLimit limit(100);
        written = xos::WriteFileAtomic(path.string(), big, 0655);
    }
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message, "write " + path.string() + ": file too large");
    EXPECT_EQ(testutil::ReadFile(path), "previous");
    EXPECT_EQ(namesIn(tmp_.path()), std::vector<std::string>{"settings.yaml"});
}

TEST_F(WriteFileAtomicTest, UnwritableTargetsAreErrors) {
    fs::create_directory(tmp_ / "adir");
    auto intoDir = xos::WriteFileAtomic((tmp_ / "adir").string(), "x", 0655);
    ASSERT_FALSE(intoDir.has_value());
    EXPECT_NE(intoDir.error().message.find("is a directory"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(tmp_ / "adir"));
    EXPECT_TRUE(fs::is_empty(tmp_ / "adir"));

    auto missingDir = xos::WriteFileAtomic((tmp_ / "nope" / "f").string(), "x", 0655);
    ASSERT_FALSE(missingDir.has_value());
    EXPECT_NE(missingDir.error().message.find("no such file or directory"), std::string::npos);
    EXPECT_FALSE(fs::exists(tmp_ / "nope"));

    fs::create_symlink("loop", tmp_ / "loop");
    EXPECT_FALSE(xos::WriteFileAtomic((tmp_ / "loop").string(), "x", 0655).has_value());
}

TEST_F(WriteFileAtomicTest, ReadFileReadsEverythingOrSaysWhy) {
    std::string content(200000, 'a');
    content += "end";
    testutil::WriteFile(tmp_ / "f", content);
    auto read = xos::ReadFile((tmp_ / "f").string());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, content);
    auto missing = xos::ReadFile((tmp_ / "g").string());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "open " + (tmp_ / "g").string() + ": no such file or directory");
}

}  // namespace
