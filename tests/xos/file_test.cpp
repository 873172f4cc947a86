/*
 * Tests whole-file writing and reading on real files, links, directories and a FIFO in a temporary
 * directory. Writes must either replace the content completely or leave the old file as it was, so
 * the tests look at the target, its mode and the names left in its directory. Failures are forced
 * by awkward paths and by a file size limit, then checked by message, errno and kind. The read
 * tests cover content, file type and size limit. A shared fixture fixes the umask so that modes
 * can be compared exactly.
 */
#include "util/xos/file.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "support/file_size_limit.h"
#include "support/testutil.h"

namespace {

namespace fs = std::filesystem;

// Lists the names in a directory, hidden ones included, so a temporary file left behind shows up
// whatever it is called. Directory order is unspecified, hence the sort before comparing.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using testutil::FileSizeLimit;

class WriteFileAtomicTest : public ::testing::Test {
protected:
    // Under a umask of 022 the mode 0655 used below loses no bits, since neither group nor others
    // have write permission in it. The old umask is restored after the test.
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
    // The mode argument counts only for a new file. This one was set to 0600 above and must keep
    // that, or replacing a private file would open it to other users.
    ASSERT_TRUE(xos::WriteFileAtomic(path.string(), "two, longer", 0655).has_value());
    EXPECT_EQ(testutil::ReadFile(path), "two, longer");
    EXPECT_EQ(testutil::ModeOf(path), 0600u);
    // Empty content is a valid write: it leaves an empty file, not the old text or an error.
    ASSERT_TRUE(xos::WriteFileAtomic(path.string(), "", 0655).has_value());
    EXPECT_EQ(testutil::ReadFile(path), "");
    EXPECT_EQ(namesIn(tmp_.path()), std::vector<std::string>{"new.yaml"});
}

TEST_F(WriteFileAtomicTest, SymbolicLinkIsFollowedAndKept) {
    fs::create_directory(tmp_ / "real");
    testutil::WriteFile(tmp_ / "real" / "settings.yaml", "old");
    ASSERT_EQ(chmod((tmp_ / "real" / "settings.yaml").c_str(), 0640), 0);
    // The target is relative and so is resolved from the link's own directory. With link2.yaml
    // pointing at link.yaml, the write has to follow two steps before it reaches
    // real/settings.yaml.
    fs::create_symlink("real/settings.yaml", tmp_ / "link.yaml");
    fs::create_symlink("link.yaml", tmp_ / "link2.yaml");

    ASSERT_TRUE(xos::WriteFileAtomic((tmp_ / "link2.yaml").string(), "new", 0655).has_value());

    EXPECT_TRUE(fs::is_symlink(tmp_ / "link.yaml"));
    EXPECT_TRUE(fs::is_symlink(tmp_ / "link2.yaml"));
    EXPECT_EQ(testutil::ReadFile(tmp_ / "real" / "settings.yaml"), "new");
    EXPECT_EQ(testutil::ModeOf(tmp_ / "real" / "settings.yaml"), 0640u);
    // The linked file's directory must hold no leftover after the write, just like the directory
    // of a plain target.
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
        // 4096 bytes against a limit of 100 make the write itself fail, after the target has
        // passed its checks. The limit lives only inside this block, so the checks that follow run
        // without it.
        FileSizeLimit limit(100);
        written = xos::WriteFileAtomic(path.string(), big, 0655);
    }
    ASSERT_FALSE(written.has_value());
    // The message names the path the caller gave, not the temporary file the bytes were going to.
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

    // A missing parent directory is an error and is not created; callers that want it must make it
    // beforehand.
    auto missingDir = xos::WriteFileAtomic((tmp_ / "nope" / "f").string(), "x", 0655);
    ASSERT_FALSE(missingDir.has_value());
    EXPECT_NE(missingDir.error().message.find("no such file or directory"), std::string::npos);
    EXPECT_FALSE(fs::exists(tmp_ / "nope"));

    // The link points to itself, so following links never reaches a file. The write has to give up
    // with an error instead of going round for ever.
    fs::create_symlink("loop", tmp_ / "loop");
    EXPECT_FALSE(xos::WriteFileAtomic((tmp_ / "loop").string(), "x", 0655).has_value());
}

TEST_F(WriteFileAtomicTest, FailuresCarryTheErrnoAndWhetherAnythingWasWritten) {
    fs::create_directory(tmp_ / "adir");
    testutil::WriteFile(tmp_ / "afile", "previous");
    fs::create_symlink("loop", tmp_ / "loop");
    struct Case {
        std::string name;
        // Open means that the failure came before any content was written; Other means that
        // writing had begun. A caller can use this to tell a target that cannot be reached from a
        // write that broke off.
        util::ErrorKind kind;
        int errnum;
    };
    const Case cases[] = {
        {"adir", util::ErrorKind::Open, EISDIR},      // the target checked
        {"nope/f", util::ErrorKind::Open, ENOENT},    // the temporary file not created
        {"afile/f", util::ErrorKind::Open, ENOTDIR},  // the path not looked up
        {"loop", util::ErrorKind::Open, ELOOP},       // the links not followed
        {"afile", util::ErrorKind::Other, EFBIG},     // the bytes not written
    };
    for (const auto& c : cases) {
        util::Result<void> written;
        {
            // The limit is in force for all the cases, but only "afile" gets as far as writing:
            // its 20 bytes exceed 4 and give EFBIG. The others fail earlier with their own errno.
            FileSizeLimit limit(4);
            written = xos::WriteFileAtomic((tmp_ / c.name).string(), "more than four bytes", 0655);
        }
        ASSERT_FALSE(written.has_value()) << c.name;
        EXPECT_EQ(written.error().kind, c.kind) << c.name << ": " << written.error().message;
        EXPECT_EQ(written.error().errnum, c.errnum) << c.name << ": " << written.error().message;
    }
    EXPECT_EQ(testutil::ReadFile(tmp_ / "afile"), "previous");

    auto missing = xos::ReadFile((tmp_ / "g").string());
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().Is(util::ErrorKind::Open));
    EXPECT_EQ(missing.error().errnum, ENOENT);
    // A directory can be opened for reading and only the read fails, so the kind is Other with
    // EISDIR, while the missing file above fails with kind Open.
    auto directory = xos::ReadFile((tmp_ / "adir").string());
    ASSERT_FALSE(directory.has_value());
    EXPECT_TRUE(directory.error().Is(util::ErrorKind::Other));
    EXPECT_EQ(directory.error().errnum, EISDIR);
}

TEST_F(WriteFileAtomicTest, ReadFileReadsEverythingOrSaysWhy) {
    std::string content(200000, 'a');
    // The distinct ending shows that the last part of the 200003 bytes arrives, which a run of
    // equal letters would not make plain.
    content += "end";
    testutil::WriteFile(tmp_ / "f", content);
    auto read = xos::ReadFile((tmp_ / "f").string());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, content);
    auto missing = xos::ReadFile((tmp_ / "g").string());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "open " + (tmp_ / "g").string() + ": no such file or directory");
}

TEST_F(WriteFileAtomicTest, ReadFileTakesOnlyRegularFilesUpToTheLimit) {
    // Every case reads tmp_/"target" with a limit of 1000 bytes.
    const auto target = tmp_ / "target";
    const std::string p = target.string();
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string error;    // empty: read succeeds
        std::string content;  // when it succeeds
    };
    const Case cases[] = {
        {"fifo without a writer", [&] { ASSERT_EQ(mkfifo(target.c_str(), 0600), 0); },
         "read " + p + ": not a regular file"},
        {"directory", [&] { fs::create_directory(target); }, "read " + p + ": is a directory"},
        {"one byte over", [&] { testutil::WriteFile(target, std::string(1001, 'x')); },
         "read " + p + ": file too large (limit 1000 bytes)"},
        {"sparse, far over",
         [&] {
             testutil::WriteFile(target, "");
             // Growing the file by resizing sets its size to 1048576 bytes without writing them,
             // so the case is cheap although it is far over the limit.
             fs::resize_file(target, 1 << 20);
         },
         "read " + p + ": file too large (limit 1000 bytes)"},
        {"missing", [] {}, "open " + p + ": no such file or directory"},
        {"dangling link", [&] { fs::create_symlink("nowhere", target); }, "open " + p + ": no such file or directory"},
        {"exactly the limit", [&] { testutil::WriteFile(target, std::string(1000, 'y')); }, "", std::string(1000, 'y')},
        {"empty", [&] { testutil::WriteFile(target, ""); }, "", ""},
        {"link to a regular file",
         [&] {
             testutil::WriteFile(tmp_ / "real", "linked");
             fs::create_symlink("real", target);
         },
         "", "linked"},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", target); }, "read " + p + ": not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path, so what the last one made must go first. For a link,
        // remove_all deletes the link and not what it points to, which matters for /dev/zero;
        // "real" is therefore removed by itself below.
        fs::remove_all(target);
        fs::remove(tmp_ / "real");
        c.make();
        util::Result<std::string> read;
        // An ordinary open of a FIFO for reading waits until a writer comes, and here none does.
        // The read therefore runs through this helper, whose result says whether it finished by
        // itself.
        EXPECT_TRUE(testutil::FinishesWithoutAWriter(target, [&] { read = xos::ReadFile(p, 1000); }));
        // Content is compared by size and start, so a wrong read does not flood the output.
        auto outcome = [](const util::Result<std::string>& r) {
            if (!r) return "error: " + r.error().message;
            return std::to_string(r->size()) + " bytes: " + r->substr(0, 40);
        };
        // The expectation is turned into a Result and passed through the same function, so success
        // and failure compare as text. The case at exactly 1000 bytes gives "1000 bytes: " and
        // forty y's on both sides.
        EXPECT_EQ(outcome(read), outcome(c.error.empty() ? util::Result<std::string>(c.content) : util::Fail(c.error)));
    }
}

TEST_F(WriteFileAtomicTest, ReadFileNamesTheLimitInItsLargestWholeUnit) {
    const auto target = tmp_ / "big";
    testutil::WriteFile(target, "");
    // 3 MiB is above all four limits below, so each read fails and its message can be checked.
    fs::resize_file(target, 3 * 1024 * 1024);
    // A larger unit is used only when it divides the limit exactly. 1536 * 1024 is one and a half
    // MiB and so is given as 1536 KiB, and 1025 is no multiple of 1024 and stays in bytes.
    for (auto [limit, text] : {std::pair<size_t, const char*>{2 * 1024 * 1024, "2 MiB"},
                               {64 * 1024, "64 KiB"},
                               {1536 * 1024, "1536 KiB"},
                               {1025, "1025 bytes"}}) {
        auto read = xos::ReadFile(target.string(), limit);
        ASSERT_FALSE(read.has_value()) << text;
        EXPECT_EQ(read.error().message, "read " + target.string() + ": file too large (limit " + text + ")");
    }
}

}  // namespace
