/*
 * Fills an application directory and a temporary directory from a table of names, runs
 * xos::RemoveLeftovers over them and compares both the returned list and the disk with the table.
 * Each row tells where an entry lies, what it is made as, whether it is aged and whether the sweep
 * must take it, so a further naming case needs only a further row. Two more tests cover a
 * directory that does not exist and the temporary file of a save that was really interrupted. Ages
 * come from moving modification times back, so no test has to wait.
 */
#include "util/xos/leftovers.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/testutil.h"
#include "util/xos/file.h"

namespace {

namespace fs = std::filesystem;
using xos::LeftoverKind;

// The rows made as Foreign need only an owner that differs from the effective user, which is root
// whenever they run.
constexpr uid_t kNobody = 65534;

// Foreign is a regular file like File but is then given to kNobody. Link points to an aged file in
// a third directory.
enum class Made { File, Link, Directory, Foreign };
enum class Where { App, Tmp };

// `removed` is the expected outcome and never reaches the sweep. A row without `old` keeps the
// modification time of its creation, a moment before the sweep.
struct Row {
    const char* name;
    Where where;
    Made made;
    bool old;
    bool removed;
};

// The places as the client sweeps them at start-up: its own files in the application
// directory, downloads in the temporary directory.
const std::vector<Row> kRows = {
    // Its own, old enough: removed.
    {".config.yaml.tmp.4242.0.9f3c2a1b", Where::App, Made::File, true, true},
    {".connections.json.tmp.1.17.ffffffffffffffff", Where::App, Made::File, true, true},
    {"cloudflared.new-a1B2c3", Where::App, Made::File, true, true},
    {"cloudflared3141592653", Where::Tmp, Made::File, true, true},
    // Younger than a minute: perhaps a run still going.
    {".config.yaml.tmp.4242.1.9f3c2a1b", Where::App, Made::File, false, false},
    {"cloudflared.new-Zz9Zz9", Where::App, Made::File, false, false},
    {"cloudflared7", Where::Tmp, Made::File, false, false},
    // Like them but not theirs.
    {"config.yaml", Where::App, Made::File, true, false},
    {"cloudflared", Where::App, Made::File, true, false},
    {"cloudflared.archive", Where::App, Made::File, true, false},
    {".config.yaml.tmp", Where::App, Made::File, true, false},
    {".config.yaml.tmp.4242.0", Where::App, Made::File, true, false},
    {".config.yaml.tmp.4242.0.9F3C", Where::App, Made::File, true, false},
    {".config.yaml.tmp.42x.0.9f", Where::App, Made::File, true, false},
    {".config.yaml.tmp.4242.0.9f.bak", Where::App, Made::File, true, false},
    {".settings.yaml.tmp.4242.0.9f", Where::App, Made::File, true, false},
    {"config.yaml.tmp.4242.0.9f", Where::App, Made::File, true, false},
    {"cloudflared.new-a1B2c", Where::App, Made::File, true, false},
    {"cloudflared.new-a1B2c3d", Where::App, Made::File, true, false},
    {"cloudflared.new-a1_2c3", Where::App, Made::File, true, false},
    {"cloudflared123", Where::App, Made::File, true, false},  // a download name outside the temporary directory
    {"cloudflared.new-a1B2c3", Where::Tmp, Made::File, true, false},
    {"cloudflared12345678901", Where::Tmp, Made::File, true, false},
    {"cloudflared-123", Where::Tmp, Made::File, true, false},
    {"cloudflared12x", Where::Tmp, Made::File, true, false},
    {"xcloudflared123", Where::Tmp, Made::File, true, false},
    // The right name on the wrong thing.
    {"cloudflared.new-L1nkL1", Where::App, Made::Link, true, false},
    {"cloudflared1618", Where::Tmp, Made::Link, true, false},
    {".config.yaml.tmp.4242.2.abc", Where::App, Made::Directory, true, false},
    {"cloudflared.new-N0b0dy", Where::App, Made::Foreign, true, false},
    {"cloudflared2718", Where::Tmp, Made::Foreign, true, false},
};

// Sets the modification time two minutes back, of a link itself rather than its target.
void age(const fs::path& path) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    // Twice the one-minute limit that the table speaks of, so an aged entry is clearly on the old
    // side.
    times[0].tv_sec -= 120;
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    times[1] = times[0];
    // A failed ASSERT returns from this function only, which is why it has to return void; the
    // calling test goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// lstat looks at the name itself, so a link counts as present even when its target is gone.
bool present(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

class LeftoversTest : public ::testing::Test {
protected:
    // A Save or Install pattern is tied to one base name in one directory, so the application
    // directory is listed three times. This is why .settings.yaml.tmp.4242.0.9f stays:
    // settings.yaml is not listed. cloudflared123 stays there too, since downloads are looked for
    // only in the temporary directory.
    std::vector<xos::Leftovers> Places() const {
        return {{app.str(), LeftoverKind::Save, "config.yaml"},
                {app.str(), LeftoverKind::Save, "connections.json"},
                {app.str(), LeftoverKind::Install, "cloudflared"},
                {tmp.str(), LeftoverKind::Download, "cloudflared"}};
    }
    fs::path PathOf(const Row& row) const { return (row.where == Where::App ? app : tmp) / row.name; }

    testutil::TempDir app;
    testutil::TempDir tmp;
    testutil::TempDir elsewhere;  // the targets of links
};

TEST_F(LeftoversTest, OnlyOldRegularFilesOfThisUserWithTheExactNamesGo) {
    const bool root = ::geteuid() == 0;
    std::vector<std::string> expected;
    for (const auto& row : kRows) {
        if (row.made == Made::Foreign && !root) {
            std::fprintf(stderr, "row %s skipped: only root can give a file to another user\n", row.name);
            continue;
        }
        const fs::path path = PathOf(row);
        switch (row.made) {
            case Made::File:
            case Made::Foreign:
                testutil::WriteFile(path, "left over");
                if (row.made == Made::Foreign) {
                    // Root may still set the times of a file it has given away, so age() below
                    // works after this.
                    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
                }
                break;
            case Made::Link: {
                const fs::path target = elsewhere / row.name;
                testutil::WriteFile(target, "kept");
                // With the target old as well, a sweep that followed links would see an old
                // regular file and take the entry; only the check for a link can keep it.
                age(target);
                fs::create_symlink(target, path);
                break;
            }
            case Made::Directory:
                fs::create_directory(path);
                break;
        }
        // Done last, because creating or writing the entry sets a fresh modification time.
        if (row.old) age(path);
        if (row.removed) expected.push_back(path.string());
    }

    auto swept = xos::RemoveLeftovers(Places());
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(swept.errors.empty()) << swept.errors.front().message;
    // A directory is not read in the order of the table, so both lists are sorted before they are
    // compared.
    std::sort(swept.removed.begin(), swept.removed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(swept.removed, expected);
    for (const auto& row : kRows) {
        // Must match the condition in the loop above: without root these entries were never made,
        // yet their rows expect them to be present.
        if (row.made == Made::Foreign && !root) continue;
        EXPECT_EQ(present(PathOf(row)), !row.removed) << row.name << (row.where == Where::App ? " (app)" : " (tmp)");
        if (row.made == Made::Link) {
            // Catches a sweep that reaches through the link and harms the file behind it.
            EXPECT_EQ(testutil::ReadFile(elsewhere / row.name), "kept") << row.name;
        }
    }
}

TEST_F(LeftoversTest, AMissingDirectoryHoldsNothingToRemove) {
    // Nothing creates `missing`, so the sweep meets a path that is not there and must treat it as
    // empty, without an error.
    auto swept = xos::RemoveLeftovers({{(app / "missing").string(), LeftoverKind::Save, "config.yaml"}});
    EXPECT_TRUE(swept.removed.empty());
    EXPECT_TRUE(swept.errors.empty());
}

// The temporary file of a save cut short for real: the process writing it is ended by the
// file size limit half-way.
TEST_F(LeftoversTest, ASaveCutShortLeavesAFileThatIsSwept) {
    const std::string target = (app / "config.yaml").string();
    testutil::WriteFile(target, "earlier: settings\n");
    // The limits below last for the life of a process and the signal ends it, so the save runs in
    // a child.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // SIGXFSZ by default also dumps core; a limit of zero prevents that file.
        rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // The save is 64 * 1024 = 65536 bytes, sixteen times this limit, so the kernel raises
        // SIGXFSZ when writing goes beyond byte 4096.
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        (void)xos::WriteFileAtomic(target, std::string(64 * 1024, 'x'), 0600);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child reaches _exit(0) only if no signal ended it, so this proves that the save was cut
    // short.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;

    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(app.path())) {
        if (entry.path().filename() != "config.yaml") left.push_back(entry.path());
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(xos::RemoveLeftovers(Places()).removed.empty());  // young: perhaps still being written
    age(left[0]);
    // Only the age has changed since the sweep above, so that one kept the file for its youth, and
    // this one shows that the name a real save uses fits the Save pattern.
    EXPECT_EQ(xos::RemoveLeftovers(Places()).removed, std::vector<std::string>{left[0].string()});
    // The interrupted save never replaced the target, so the earlier text is still whole.
    EXPECT_EQ(testutil::ReadFile(target), "earlier: settings\n");
}

}  // namespace
