// Installing a new tunnel program over the old one: the program's path holds a complete
// program at every instant, also when the install is killed half-way.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "cloudflared/update.h"
#include "support/testutil.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kOld = "#!/bin/sh\necho old tunnel\n";
constexpr const char* kNew = "#!/bin/sh\necho new tunnel\n";

struct stat statOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// A complete file beside the target, the way the update stages it.
std::string stage(const std::string& target, const std::string& content) {
    std::string staged = target + ".new-XXXXXX";
    int fd = ::mkostemp(staged.data(), O_CLOEXEC);
    if (fd < 0) return "";
    bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::fchmod(fd, 0700);
    ::close(fd);
    return written ? staged : "";
}

TEST(InstallTest, ArchivingLeavesTheTargetInPlace) {
    testutil::TempDir dir;
    const fs::path target = dir / "cloudflared";
    testutil::WriteFile(target, kOld);
    fs::permissions(target, fs::perms::owner_all);
    testutil::WriteFile(dir / "cloudflared.archive", "older");

    ASSERT_TRUE(cloudflared::archiveFile(target.string()).has_value());
    EXPECT_EQ(testutil::ReadFile(target), kOld);
    EXPECT_EQ(testutil::ModeOf(target), 0700u);
    EXPECT_EQ(testutil::ReadFile(dir / "cloudflared.archive"), kOld);
    EXPECT_EQ(statOf(target).st_ino, statOf(dir / "cloudflared.archive").st_ino);  // a link, not a copy

    std::unique_ptr<std::FILE, decltype(&std::fclose)> out(std::tmpfile(), std::fclose);
    ASSERT_TRUE(cloudflared::installStaged(stage(target.string(), kNew), target.string(), out.get()).has_value());
    EXPECT_EQ(testutil::ReadFile(target), kNew);
    EXPECT_EQ(testutil::ReadFile(dir / "cloudflared.archive"), kOld);
    EXPECT_EQ(statOf(dir / "cloudflared.archive").st_nlink, 1u);
}

// Where no hard link can be made the old program is copied. An unprivileged user may not link
// a file it neither owns nor may write (fs.protected_hardlinks), which needs root to arrange.
TEST(InstallTest, ArchivingCopiesWhereNoLinkCanBeMade) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the directory to another user";
    if (testutil::ReadFile("/proc/sys/fs/protected_hardlinks") != "1\n")
        GTEST_SKIP() << "fs.protected_hardlinks is off, so links cannot be refused";
    constexpr uid_t kNobody = 65534;
    testutil::TempDir root;
    const fs::path dir = root / "app";
    fs::create_directories(dir);
    ASSERT_EQ(::chown(root.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
    const fs::path target = dir / "cloudflared";
    testutil::WriteFile(target, kOld);
    ::chmod(target.c_str(), 0755);  // root's, readable by the other user

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        auto archived = cloudflared::archiveFile(target.string());
        if (!archived) std::fprintf(stderr, "%s\n", archived.error().message.c_str());
        ::_exit(archived ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_EQ(testutil::ReadFile(target), kOld);
    EXPECT_EQ(testutil::ReadFile(dir / "cloudflared.archive"), kOld);
    EXPECT_NE(statOf(target).st_ino, statOf(dir / "cloudflared.archive").st_ino);
    EXPECT_EQ(testutil::ModeOf(dir / "cloudflared.archive"), 0755u);
}

// A child installs old and new programs in turn without end and is killed at a random point
// of that; afterwards the target must be one of the two, whole.
TEST(InstallTest, KilledInstallNeverLeavesTheTargetMissing) {
    constexpr int kTrials = 200;
    testutil::TempDir dir;
    const std::string target = (dir / "cloudflared").string();
    testutil::WriteFile(target, kOld);
    std::mt19937 random{std::random_device{}()};

    int missing = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            std::FILE* out = std::fopen("/dev/null", "w");
            for (int round = 0;; ++round) {
                std::string staged = stage(target, round % 2 ? kOld : kNew);
                if (staged.empty() || !cloudflared::installStaged(staged, target, out)) ::_exit(1);
                if (::write(ready[1], "r", 1) != 1) ::_exit(1);
            }
        }
        ::close(ready[1]);
        // Let it run a random number of rounds and then up to 200 µs more (about a round), so
        // that the kill lands at any point of a round, not just after the report of one.
        int rounds = std::uniform_int_distribution<int>(1, 8)(random);
        char byte;
        for (int i = 0; i < rounds && ::read(ready[0], &byte, 1) == 1; ++i) {
        }
        const auto offset = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 200)(random));
        for (auto until = std::chrono::steady_clock::now() + offset; std::chrono::steady_clock::now() < until;) {
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(ready[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;

        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0) {
            ++missing;
            testutil::WriteFile(target, kOld);
            continue;
        }
        std::string content = testutil::ReadFile(target);
        EXPECT_TRUE(content == kOld || content == kNew) << "trial " << trial << ": " << content;
    }
    EXPECT_EQ(missing, 0) << "of " << kTrials << " trials";
}

}  // namespace
