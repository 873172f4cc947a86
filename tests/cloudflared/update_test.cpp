/*
 * Runs cloudflared::Update and its helpers against an HTTP server on the loopback interface and
 * judges them by the files left behind, the printed lines, the log records and the number of
 * requests. The fixture gives each test its own config directory and points TMPDIR at a second
 * one, so that leftovers of a download show up in a listing. The usual path is to pack an archive,
 * serve it with a release record carrying its URL and digest, run Update on the config directory,
 * then read the output back. Since TMPDIR belongs to the whole process, it is put back after each
 * test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "cloudflared/update.h"
#include "loopback_server.h"
#include "support/file_size_limit.h"
#include "support/testutil.h"
#include "tar_gz.h"

namespace {

namespace fs = std::filesystem;
using remotetest::LoopbackServer;

// The two programs have the same length, so a check on size could not tell them apart; content or
// digest has to.
constexpr const char* kOld = "#!/bin/sh\necho old tunnel\n";
constexpr const char* kNew = "#!/bin/sh\necho new tunnel\n";

std::string upper(std::string text) {
    // std::toupper is undefined for negative values, so the characters pass through unsigned char
    // first.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// A line counts only once its newline is there: "a\nb\n" gives a and b, while text after the last
// newline is dropped. Empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Directory iteration has no defined order, so the names are sorted to be comparable with a fixed
// list.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class UpdateTest : public ::testing::Test {
protected:
    // An unset TMPDIR and an empty one are different states, so a flag records which it was beside
    // the value. The old value is copied before setenv runs, because setenv may invalidate the
    // pointer that getenv returned.
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        if (old) savedTmp = old;
        hadTmp = old != nullptr;
        setenv("TMPDIR", tmp.str().c_str(), 1);
        // The updater's messages go to an anonymous temporary file, which disappears when TearDown
        // closes it. The options only borrow the stream.
        output = std::tmpfile();
        options.out = output;
        target = (configDir / "cloudflared").string();
    }
    // Runs before the members are destroyed, so both temporary directories still exist while the
    // environment is restored.
    void TearDown() override {
        if (hadTmp) setenv("TMPDIR", savedTmp.c_str(), 1);
        else unsetenv("TMPDIR");
        std::fclose(output);
    }

    // Serves `body` with `status` as the archive and returns a release record naming it.
    ztr::Cflts Serve(std::string body, const std::string& digest, int status = 200) {
        // The handler runs after this method has returned, so it holds its own copies of the body
        // and the status.
        server.http.Get("/cloudflared.tar.gz", [body, status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, status == 200 ? "application/gzip" : "text/html");
        });
        // The route is registered before the server starts, and the URL for the record is taken
        // after that.
        server.Start();
        ztr::CfltsBinary build{server.URL("/cloudflared.tar.gz"), digest};
        ztr::Cflts cflts;
        cflts.Version = "2026.12.0";
        // The same build is entered for each of these platforms, so the test finds its archive
        // whichever of them it runs on.
        cflts.Windows.Amd64 = cflts.Linux.Amd64 = cflts.Darwin.Amd64 = cflts.Darwin.Arm64 = build;
        return cflts;
    }

    static std::string Archive(const std::vector<demo::TarMember>& members) {
        auto bytes = demo::PackTarGz(members);
        // ASSERT_TRUE would need a void function, so a packing failure is recorded here and the
        // caller goes on with an empty body.
        EXPECT_TRUE(bytes.has_value());
        return bytes.value_or("");
    }

    // Reads back everything printed since SetUp, not just what is new since the last call. Going
    // from writing to reading on one stream requires the flush or a reposition in between.
    std::vector<std::string> Printed() {
        std::fflush(output);
        std::rewind(output);
        std::string text;
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, output)) text.append(buffer, n);
        return splitLines(text);
    }

    testutil::TempDir configDir;
    testutil::TempDir tmp;
    // Meaningful only while hadTmp is true.
    std::string savedTmp;
    bool hadTmp = false;
    std::FILE* output = nullptr;
    cloudflared::DownloadOptions options;
    std::string target;
    // Members are destroyed in reverse order, so the server goes before the directories, one of
    // which a handler below lists while serving.
    LoopbackServer server;
    testutil::LogCapture log;
};

TEST_F(UpdateTest, CurrentProgramIsNotDownloaded) {
    testutil::WriteFile(target, kOld);
    // The record carries the digest of the installed program although the archive holds another
    // one. A needless download would therefore show both in the request count and in the target's
    // content.
    auto cflts = Serve(Archive({{"cloudflared", kNew}}), demo::Sha256Hex(kOld));
    ASSERT_TRUE(cloudflared::Update(configDir.str() + "/", log.logger(), cflts, options).has_value());
    EXPECT_EQ(server.Requests(), 0);
    EXPECT_EQ(log.WithMessage("Existing cloudflared matches sha, no update required").size(), 1u);
    EXPECT_TRUE(Printed().empty());
    EXPECT_EQ(testutil::ReadFile(target), kOld);
}

TEST_F(UpdateTest, MissingProgramIsInstalledWithMode0700) {
    std::string digest = demo::Sha256Hex(kNew);
    // The member is packed with mode 0644, yet the target must end up 0700: the mode is not taken
    // over from the archive.
    auto cflts = Serve(Archive({{"cloudflared", kNew, 0644}}), digest);
    // The directory is given with a trailing slash here and without one in other tests; both forms
    // must reach the same target.
    ASSERT_TRUE(cloudflared::Update(configDir.str() + "/", log.logger(), cflts, options).has_value());

    EXPECT_EQ(testutil::ReadFile(target), kNew);
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions together with setuid, setgid and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(namesIn(configDir.path()), std::vector<std::string>{"cloudflared"});  // nothing archived, no leftovers
    EXPECT_TRUE(namesIn(tmp.path()).empty());

    auto printed = Printed();
    // Four lines, because there was no old program to archive; replacing one adds a fifth. The
    // temporary names end in a part that varies, so those two lines are compared by prefix.
    ASSERT_EQ(printed.size(), 4u) << testing::PrintToString(printed);
    EXPECT_TRUE(printed[0].starts_with("created temp file " + tmp.str() + "/cloudflared")) << printed[0];
    EXPECT_EQ(printed[1], "downloading cloudflared...");
    EXPECT_TRUE(printed[2].starts_with("extracted cloudflared file is " + tmp.str() + "/cloudflared")) << printed[2];
    EXPECT_EQ(printed[3], "moving downloaded temp to " + target);

    // The newline at the end belongs to the logged message itself and has to be part of the match.
    EXPECT_EQ(log.WithMessage("Cloudflared accepted version: 2026.12.0, sha: " + digest +
                              ", url: " + server.URL("/cloudflared.tar.gz") + "\n")
                  .size(),
              1u);
    EXPECT_EQ(log.WithMessage("SHA256: " + digest + ":::" + digest).size(), 1u);
    EXPECT_EQ(log.WithMessage("download successful").size(), 1u);
}

TEST_F(UpdateTest, DifferentProgramIsReplacedAndOneArchiveCopyKept) {
    testutil::WriteFile(target, kOld);
    testutil::WriteFile(target + ".archive", "older");
    // A leftover with the suffix twice must go as well, so that archives do not pile up from one
    // update to the next.
    testutil::WriteFile(target + ".archive.archive", "oldest");
    auto cflts = Serve(Archive({{"cloudflared", kNew}}), demo::Sha256Hex(kNew));
    ASSERT_TRUE(cloudflared::Update(configDir.str(), log.logger(), cflts, options).has_value());

    EXPECT_EQ(testutil::ReadFile(target), kNew);
    EXPECT_EQ(testutil::ReadFile(target + ".archive"), kOld);
    EXPECT_EQ(namesIn(configDir.path()), (std::vector<std::string>{"cloudflared", "cloudflared.archive"}));
    auto printed = Printed();
    ASSERT_EQ(printed.size(), 5u);
    // The notice comes after the extraction line and before the move, so the old program is
    // archived only once its replacement has been unpacked.
    EXPECT_EQ(printed[3], "archiving old binary...");
}

// Digests are compared as text and the computed one is in lower case, so the right archive with an
// upper-case digest fails like a wrong one. A mismatch is retried: four requests and four error
// records. The old program stays and no archive copy appears.
TEST_F(UpdateTest, UpperCaseDigestNeverMatches) {
    testutil::WriteFile(target, kOld);
    std::string digest = demo::Sha256Hex(kNew);
    auto cflts = Serve(Archive({{"cloudflared", kNew}}), upper(digest));
    auto result = cloudflared::Update(configDir.str(), log.logger(), cflts, options);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(server.Requests(), 4);
    EXPECT_EQ(testutil::ReadFile(target), kOld);
    EXPECT_EQ(namesIn(configDir.path()), std::vector<std::string>{"cloudflared"});
    auto failures =
        log.WithMessage("download failed, sha does not match. expected " + upper(digest) + ", got " + digest + "\n");
    EXPECT_EQ(failures.size(), 4u);
    // WithMessage yields whole log records, so the level can be looked up in the text of each one.
    for (const auto& line : failures) EXPECT_NE(line.find("\"level\":\"error\""), std::string::npos);
}

TEST_F(UpdateTest, ArchiveWithoutAPlainMemberEndsAtOnce) {
    // The member name must be exactly "cloudflared": a leading "./" or a directory is not
    // stripped. A link of the right name does not count, and an archive with no members ends in
    // the same error.
    const std::vector<std::vector<demo::TarMember>> cases = {
        {{"./cloudflared", kNew}},
        {{"bin/cloudflared", kNew}},
        {{"cloudflared.exe", kNew}, {"README", "read me"}},
        {{"cloudflared", "", 0777, "/bin/sh"}},  // a symbolic link, not a file
        {},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // A new server for each case starts the request count at zero, so a count of 1 proves
        // there was no retry, unlike after a digest mismatch.
        LoopbackServer local;
        std::string body = Archive(cases[i]);
        local.http.Get("/a.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/gzip");
        });
        local.Start();
        ztr::Cflts cflts;
        cflts.Linux.Amd64 = cflts.Darwin.Amd64 = cflts.Darwin.Arm64 = {local.URL("/a.tar.gz"), demo::Sha256Hex(kNew)};
        auto result = cloudflared::Update(configDir.str(), log.logger(), cflts, options);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "error downloading binary; no cloudflared binary found in provided tar");
        EXPECT_EQ(local.Requests(), 1);
        // The cases share one config directory, so this also confirms that the next case starts
        // without a program.
        EXPECT_FALSE(fs::exists(target));
    }
}

// The status code does not decide the outcome: the page's body is handed to the gzip reader, and
// that reader's error is what the caller gets. It is final after one request, and the old program
// stays.
TEST_F(UpdateTest, ErrorPageInsteadOfArchiveFailsOnTheFirstAttempt) {
    testutil::WriteFile(target, kOld);
    auto cflts = Serve("<html><body><h1>404 Not Found</h1></body></html>", demo::Sha256Hex(kNew), 404);
    auto result = cloudflared::Update(configDir.str(), log.logger(), cflts, options);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.starts_with("error downloading binary; error reading gzip stream; "))
        << result.error().message;
    EXPECT_EQ(server.Requests(), 1);
    EXPECT_EQ(testutil::ReadFile(target), kOld);
    auto printed = Printed();
    // The extraction line is printed even though extraction failed, with nothing after "is ". The
    // run stops there, before any archiving or moving.
    ASSERT_EQ(printed.size(), 3u);
    EXPECT_EQ(printed[2], "extracted cloudflared file is ");
}

TEST_F(UpdateTest, OnlyTheFirstRegularMemberIsWritten) {
    // The first two members are passed over, one for its name and one for being a link. The third
    // is installed. Had the fourth been written over it, the digest would no longer match and
    // Update would fail.
    auto cflts = Serve(Archive({{"../escaped", "outside"},
                                {"cloudflared", "", 0777, "/etc/passwd"},
                                {"cloudflared", kNew},
                                {"cloudflared", "second"}}),
                       demo::Sha256Hex(kNew));
    ASSERT_TRUE(cloudflared::Update(configDir.str(), log.logger(), cflts, options).has_value());
    EXPECT_EQ(testutil::ReadFile(target), kNew);
    // A member written under its own name would land one level above the directory it was unpacked
    // in, so the parents of all three candidates are checked: temporary, config and working
    // directory.
    EXPECT_FALSE(fs::exists(tmp.path().parent_path() / "escaped"));
    EXPECT_FALSE(fs::exists(configDir.path().parent_path() / "escaped"));
    EXPECT_FALSE(fs::exists(fs::current_path().parent_path() / "escaped"));
    EXPECT_TRUE(namesIn(tmp.path()).empty());
}

TEST_F(UpdateTest, EmptyOrMissingTmpdirMeansSlashTmp) {
    auto cflts = Serve(Archive({{"cloudflared", kNew}}), demo::Sha256Hex(kNew));
    // The first pass sets TMPDIR to an empty string, the second removes it; TearDown restores the
    // real value.
    for (bool set : {true, false}) {
        if (set) setenv("TMPDIR", "", 1);
        else unsetenv("TMPDIR");
        EXPECT_EQ(cloudflared::TempDir(), "/tmp");
        // Without this the second pass would find a program with the right digest and skip the
        // download, and its four lines would be missing below.
        fs::remove(target);
        std::fflush(output);
        ASSERT_TRUE(cloudflared::Update(configDir.str(), log.logger(), cflts, options).has_value());
        EXPECT_EQ(testutil::ReadFile(target), kNew);
    }
    auto printed = Printed();
    ASSERT_EQ(printed.size(), 8u);
    // Both runs write to the same stream, four lines each: the second run starts at index 4, so
    // its extraction line is at index 6.
    for (size_t i : {0u, 4u}) EXPECT_TRUE(printed[i].starts_with("created temp file /tmp/cloudflared")) << printed[i];
    for (size_t i : {2u, 6u})
        EXPECT_TRUE(printed[i].starts_with("extracted cloudflared file is /tmp/cloudflared")) << printed[i];
}

TEST_F(UpdateTest, StalledDownloadEndsAsATransportError) {
    testutil::WriteFile(target, kOld);
    // A few bytes every 100 ms: alive, but far below the speed bound.
    server.http.Get("/slow.tar.gz", [](const httplib::Request&, httplib::Response& res) {
        // The body never ends by itself. About 20 bytes arrive per second until the client hangs
        // up and the write fails, which ends the provider.
        res.set_chunked_content_provider("application/gzip", [](size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return sink.write("\x1f\x8b", 2);
        });
    });
    server.Start();
    ztr::Cflts cflts;
    cflts.Linux.Amd64 = cflts.Darwin.Amd64 = cflts.Darwin.Arm64 = {server.URL("/slow.tar.gz"), demo::Sha256Hex(kNew)};
    // Shortens the time a slow transfer is tolerated, so that the test ends soon. The 20 seconds
    // allowed below are only slack for a busy machine.
    options.lowSpeedTime = std::chrono::seconds(1);

    auto started = std::chrono::steady_clock::now();
    auto result = cloudflared::Update(configDir.str(), log.logger(), cflts, options);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.starts_with("error downloading binary; GET " + server.URL("/slow.tar.gz")))
        << result.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(server.Requests(), 1);
    EXPECT_EQ(testutil::ReadFile(target), kOld);
}

// A hostile archive server: an endless body stops at the archive bound (with writes past it
// failing, a longer file would show as "file too large"); a trickle just fast enough for the
// low-speed check ends at the total bound. At no time, also while the download runs, is a file
// of it left in the temporary directory.
TEST_F(UpdateTest, HostileDownloadEndsAtItsBoundsAndLeavesNoFile) {
    std::mutex mutex;
    std::vector<std::string> seenDuringDownload;
    // Builds a handler for a body without end. Size and pause are copied, since these parameters
    // are gone by the time the handler runs; the mutex and the list outlive the requests and are
    // taken by reference.
    auto endless = [&](size_t chunkBytes, std::chrono::milliseconds pause) {
        return [&, chunkBytes, pause](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/gzip",
                                             [&, chunkBytes, pause](size_t, httplib::DataSink& sink) {
                                                 {
                                                     // Handlers run on the server's threads, so the list
                                                     // is shared with the test body. The directory is
                                                     // listed before each chunk, and the inner braces
                                                     // release the lock before the pause.
                                                     std::lock_guard lock(mutex);
                                                     for (auto& name : namesIn(tmp.path()))
                                                         seenDuringDownload.push_back(name);
                                                 }
                                                 std::this_thread::sleep_for(pause);
                                                 std::string chunk(chunkBytes, 'z');
                                                 return sink.write(chunk.data(), chunk.size());
                                             });
        };
    };
    server.http.Get("/endless.tar.gz", endless(64 << 10, std::chrono::milliseconds(0)));
    // 64 bytes every 50 ms is at most 1280 bytes per second, well above the limit of 1 set below,
    // so the low-speed check does not end it.
    server.http.Get("/trickle.tar.gz", endless(64, std::chrono::milliseconds(50)));
    server.Start();

    // Each case leaves one bound within reach. Sixteen chunks of 65536 bytes fill 1 << 20 =
    // 1048576 exactly and the seventeenth exceeds it, long before 600 seconds. The trickle brings
    // about 2.5 KB in its 2 seconds, nowhere near its size bound.
    struct Case {
        const char* path;
        std::uint64_t cap;
        std::chrono::seconds totalTime;
        const char* error;
    } cases[] = {
        {"/endless.tar.gz", 1 << 20, std::chrono::seconds(600), "response body exceeds 1048576 bytes"},
        {"/trickle.tar.gz", cloudflared::kMaxArchiveBytes, std::chrono::seconds(2), "timed out"},
    };
    testutil::WriteFile(target, kOld);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        options.maxArchiveBytes = c.cap;
        options.totalTime = c.totalTime;
        options.lowSpeedBytes = 1;  // the trickle passes it
        ztr::Cflts cflts;
        cflts.Linux.Amd64 = cflts.Darwin.Amd64 = cflts.Darwin.Arm64 = {server.URL(c.path), demo::Sha256Hex(kNew)};
        util::Result<void> result;
        {
            // The limit covers the update alone and is lifted before the checks, which is why the
            // result is declared outside the braces.
            testutil::FileSizeLimit limit(c.cap);
            result = cloudflared::Update(configDir.str(), log.logger(), cflts, options);
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().message.starts_with("error downloading binary; GET " + server.URL(c.path) + ": "))
            << result.error().message;
        EXPECT_NE(result.error().message.find(c.error), std::string::npos) << result.error().message;
        EXPECT_TRUE(namesIn(tmp.path()).empty());
        EXPECT_EQ(testutil::ReadFile(target), kOld);
    }
    // The server is still running here, so the list is read under the lock too.
    std::lock_guard lock(mutex);
    EXPECT_EQ(seenDuringDownload, std::vector<std::string>{});
}

TEST(GetHash256Test, DigestAndErrors) {
    testutil::TempDir dir;
    testutil::WriteFile(dir / "file", "abc");
    auto digest = cloudflared::getHash256((dir / "file").string());
    ASSERT_TRUE(digest.has_value());
    // The published SHA-256 test value for "abc", in the lower-case form the updater compares
    // with.
    EXPECT_EQ(*digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    std::string missing = (dir / "missing").string();
    auto absent = cloudflared::getHash256(missing);
    ASSERT_FALSE(absent.has_value());
    EXPECT_EQ(absent.error().message, "error reading executable; open " + missing + ": no such file or directory");

    // A directory can be opened but not read, so it fails one step later than a missing file and
    // carries a different prefix.
    auto directory = cloudflared::getHash256(dir.str());
    ASSERT_FALSE(directory.has_value());
    EXPECT_TRUE(directory.error().message.starts_with("error verifying hash; ")) << directory.error().message;

    // A missing file is reported as no match rather than as an error. For an existing file the
    // computed digest comes back even when the match fails, as it does here on letter case alone.
    EXPECT_EQ(cloudflared::checkExistingBinary(missing, ""), (std::pair<std::string, bool>{"", false}));
    EXPECT_EQ(cloudflared::checkExistingBinary((dir / "file").string(), upper(*digest)), (std::pair{*digest, false}));
}

TEST(ArchiveFileTest, PatternCharactersInTheDirectoryMatchNothingElse) {
    testutil::TempDir root;
    // Read as a pattern, "app*" would also match "app-other". Clearing old archives must take the
    // directory name literally, or it would delete a neighbour's file.
    fs::create_directories(root / "app*");
    fs::create_directories(root / "app-other");
    testutil::WriteFile(root / "app*" / "cloudflared", "current");
    testutil::WriteFile(root / "app*" / "cloudflared.archive.archive", "earlier");
    testutil::WriteFile(root / "app-other" / "cloudflared.archive", "someone else's");

    ASSERT_TRUE(cloudflared::archiveFile((root / "app*" / "cloudflared").string()).has_value());
    EXPECT_EQ(namesIn(root / "app*"), (std::vector<std::string>{"cloudflared", "cloudflared.archive"}));
    EXPECT_EQ(testutil::ReadFile(root / "app*" / "cloudflared.archive"), "current");
    EXPECT_EQ(testutil::ReadFile(root / "app-other" / "cloudflared.archive"), "someone else's");
}

TEST(ArchiveFileTest, MissingTargetIsALinkError) {
    testutil::TempDir root;
    auto result = cloudflared::archiveFile((root / "cloudflared").string());
    ASSERT_FALSE(result.has_value());
    // The prefix names the step that failed, so a missing program surfaces as an error of the link
    // step.
    EXPECT_TRUE(result.error().message.starts_with("link ")) << result.error().message;
}

}  // namespace
