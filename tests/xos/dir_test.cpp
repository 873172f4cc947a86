/*
 * Exercises the path and directory helpers against a real file system in a temporary directory.
 * Path joining and error building are checked as plain values first, because the later tests
 * compare whole error messages built from an operation, a path and a reason. The directory tests
 * share a fixture that fixes the umask, then create folders and read their modes back. They tell
 * apart three ways of choosing a mode: inherited from the nearest ancestor, given by the caller,
 * or private to the user.
 */
#include "util/xos/dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "support/testutil.h"

namespace {

namespace fs = std::filesystem;

// The result is cleaned by its text alone, as none of these paths has to exist. For example,
// "a//b/" with "../c" becomes a/b/../c and then a/c. A ".." above the root disappears, while a
// leading ".." in a relative path has nothing to cancel and stays. An empty part adds no
// separator, so "a" with "" stays "a".
TEST(JoinPath, JoinsAndCleans) {
    struct Case {
        const char* first;
        const char* second;
        const char* expected;
    } cases[] = {
        {"/home/u/.config/orvanezt/", "connections.json", "/home/u/.config/orvanezt/connections.json"},
        {"/home/u", ".config", "/home/u/.config"},
        {"/", ".config", "/.config"},
        {"", "config.yaml", "config.yaml"},
        {"./", "config.yaml", "config.yaml"},
        {"a//b/", "../c", "a/c"},
        {"/..", "x", "/x"},
        {"..", "x", "../x"},
        {"a", "", "a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xos::JoinPath(c.first, c.second), c.expected) << c.first << " + " << c.second;
    }
}

TEST(PathError, NamesOperationPathAndLowerCaseReason) {
    EXPECT_EQ(xos::PathError("stat", "/x", ENOENT).message, "stat /x: no such file or directory");
}

TEST(PathError, CarriesItsErrnoAndKindThroughWrapping) {
    // With no kind given, the error is of kind Other; the errno is stored beside the text, so
    // callers need not parse the message.
    auto plain = xos::PathError("stat", "/x", ENOENT);
    EXPECT_EQ(plain.errnum, ENOENT);
    EXPECT_TRUE(plain.Is(util::ErrorKind::Other));

    auto inner = util::Wrap("inner: ", xos::PathError("open", "/y", EACCES, util::ErrorKind::Open));
    // Wrap only puts its prefix in front, with no separator of its own: "outer; " + "inner: " +
    // "open /y: permission denied". Kind and errno must pass through both layers unchanged.
    auto wrapped = util::Wrap("outer; ", inner.error());
    EXPECT_EQ(wrapped.error(),
              (util::Error{"outer; inner: open /y: permission denied", util::ErrorKind::Open, EACCES}));

    auto failed = util::Fail("text");
    EXPECT_EQ(failed.error(), (util::Error{"text", util::ErrorKind::Other, 0}));
}

class MakeHeirsTest : public ::testing::Test {
protected:
    // The umask belongs to the whole process and takes bits off the modes of new files and
    // folders. Fixing it at 022 makes the expected modes the same on any machine, and TearDown
    // puts the old one back for later tests.
    void SetUp() override { savedUmask_ = umask(022); }
    void TearDown() override { umask(savedUmask_); }
    testutil::TempDir tmp_;
    mode_t savedUmask_ = 0;
};

TEST_F(MakeHeirsTest, CreatesMissingLevelsWithTheNearestAncestorsMode) {
    auto base = tmp_ / "base";
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    // 0711 is neither 0755 nor 0700, so a helper that used one of those common modes instead of
    // copying the ancestor's would fail here.
    ASSERT_EQ(chmod(base.c_str(), 0711), 0);
    auto leaf = base / "a" / "b" / "c";

    ASSERT_TRUE(xos::MakeHeirs(leaf.string()).has_value());

    EXPECT_EQ(testutil::ModeOf(base / "a"), 0711u);
    EXPECT_EQ(testutil::ModeOf(base / "a" / "b"), 0711u);
    EXPECT_EQ(testutil::ModeOf(leaf), 0711u);
}

TEST_F(MakeHeirsTest, ExistingPathIsLeftAlone) {
    auto dir = tmp_ / "dir";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_TRUE(xos::MakeHeirs(dir.string()).has_value());
    EXPECT_EQ(testutil::ModeOf(dir), 0700u);
    // An existing plain file counts as existing too.
    testutil::WriteFile(tmp_ / "file", "x");
    EXPECT_TRUE(xos::MakeHeirs((tmp_ / "file").string()).has_value());
}

TEST_F(MakeHeirsTest, StatusFailureOtherThanMissingIsReturned) {
    testutil::WriteFile(tmp_ / "file", "x");
    // Looking up a name below a plain file fails with ENOTDIR, not ENOENT. Only a missing path may
    // lead to creation, so this failure has to come back to the caller.
    auto path = (tmp_ / "file" / "sub").string();
    auto made = xos::MakeHeirs(path);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().message, "stat " + path + ": not a directory");
}

TEST_F(MakeHeirsTest, MkdirAllUsesTheGivenModeAndRefusesAFileInTheWay) {
    auto leaf = tmp_ / "x" / "y";
    ASSERT_TRUE(xos::MkdirAll(leaf.string(), 0755).has_value());
    EXPECT_EQ(testutil::ModeOf(tmp_ / "x"), 0755u);
    EXPECT_EQ(testutil::ModeOf(leaf), 0755u);
    // The folder is already there, so the call succeeds although the mode asked for differs from
    // the one it was made with.
    EXPECT_TRUE(xos::MkdirAll(leaf.string(), 0700).has_value());

    testutil::WriteFile(tmp_ / "f", "x");
    auto blocked = xos::MkdirAll((tmp_ / "f").string(), 0755);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_NE(blocked.error().message.find("not a directory"), std::string::npos);
    // A file further up is named as what is in the way.
    auto below = xos::MkdirAll((tmp_ / "f" / "sub" / "deeper/").string(), 0755);
    ASSERT_FALSE(below.has_value());
    // The message names the file f, not the deeper path asked for, so the user learns which part
    // blocks the way.
    EXPECT_EQ(below.error().message, "mkdir " + (tmp_ / "f").string() + ": not a directory");
}

// The application folder holds host names, user names and sealed passwords: made for the user
// alone, and an existing one of the user tightened; a folder that is a link or someone else's
// is not the user's to change.
TEST_F(MakeHeirsTest, MakePrivateDirMakesOrTightensOnlyTheUsersOwnFolder) {
    ASSERT_EQ(mkdir((tmp_ / "home").c_str(), 0755), 0);
    auto fresh = tmp_ / "home" / ".config" / "app";
    ASSERT_TRUE(xos::MakePrivateDir(fresh.string()).has_value());
    EXPECT_EQ(testutil::ModeOf(fresh), 0700u);
    // Only the last folder is made private. The parent made on the way takes 0755 from home, which
    // is why home is given a mode other than 0700 above.
    EXPECT_EQ(testutil::ModeOf(tmp_ / "home" / ".config"), 0755u);  // as MakeHeirs makes it

    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> make;  // makes a 0755 folder, returns the path given
        // The mode expected on the real folder afterwards, even when the path handed over is a
        // link to it.
        mode_t expected;
    };
    const std::vector<Case> cases = {
        {"own folder", [](const fs::path& p) { return p; }, 0700},
        {"own folder, trailing slash", [](const fs::path& p) { return fs::path(p.string() + "/"); }, 0700},
        {"link to a folder",
         [](const fs::path& p) {
             fs::path link = p.string() + "-link";
             fs::create_directory_symlink(p, link);
             return link;
         },
         0755},
        {"link to a folder, trailing slash",
         [](const fs::path& p) {
             fs::path link = p.string() + "-link";
             fs::create_directory_symlink(p, link);
             // A trailing slash makes the system follow the link during lookup, so a check on the
             // path as given would see an ordinary folder. The folder must keep its 0755 here too.
             return fs::path(link.string() + "/");
         },
         0755},
        {"someone else's folder",
         [](const fs::path& p) {
             // Only root can give a folder away; as another user, the folder stays this user's.
             if (geteuid() == 0) {
                 // Changing the owner needs root, so the expected mode of this case depends on who
                 // runs the test: 0755 for root, 0700 for another user, who still owns the folder.
                 EXPECT_EQ(chown(p.c_str(), 65534, 65534), 0);
             }
             return p;
         },
         geteuid() == 0 ? 0755u : 0700u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto folder = tmp_ / c.name;
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        auto made = xos::MakePrivateDir(c.make(folder).string());
        // A folder that is not the user's to change is left alone and still counts as success, so
        // success does not mean that the mode is 0700.
        EXPECT_TRUE(made.has_value()) << made.error().message;
        EXPECT_EQ(testutil::ModeOf(folder), c.expected);
    }

    testutil::WriteFile(tmp_ / "file", "x");
    auto blocked = xos::MakePrivateDir((tmp_ / "file").string());
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().message, "open " + (tmp_ / "file").string() + ": not a directory");
    // 0644 is what the umask of 022 leaves of a new file's usual 0666, so the refused call did not
    // touch the file's mode.
    EXPECT_EQ(testutil::ModeOf(tmp_ / "file"), 0644u);
}

}  // namespace
