// Unpacking the tunnel program from archives whose member unpacks far beyond its packed size.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloudflared/temp_file.h"
#include "cloudflared/update.h"
#include "loopback_server.h"
#include "support/testutil.h"
#include "util/xos/leftovers.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;

la_ssize_t appendBytes(archive*, void* user, const void* data, size_t size) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
}

// A .tar.gz with one regular member "cloudflared" of `size` bytes: 'x' bytes, or, when
// `sparse`, a hole with 4 KiB of 'x' at its end, so the archive stays a few hundred bytes
// however large the member is.
std::string craftedArchive(std::uint64_t size, bool sparse) {
    std::string bytes;
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    archive* a = writer.get();
    EXPECT_EQ(archive_write_add_filter_gzip(a), ARCHIVE_OK);
    EXPECT_EQ(archive_write_set_format_pax_restricted(a), ARCHIVE_OK);
    EXPECT_EQ(archive_write_open(a, &bytes, nullptr, appendBytes, nullptr), ARCHIVE_OK);

    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), "cloudflared");
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0755);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
    const std::uint64_t data = sparse ? std::min<std::uint64_t>(size, 4 * kKiB) : size;
    if (sparse) {
        archive_entry_sparse_add_entry(entry.get(), static_cast<la_int64_t>(size - data),
                                       static_cast<la_int64_t>(data));
    }
    EXPECT_EQ(archive_write_header(a, entry.get()), ARCHIVE_OK) << archive_error_string(a);

    // The writer takes the whole member and leaves the hole out.
    const std::string chunk(kMiB, 'x');
    const std::string zeros(kMiB, '\0');
    for (std::uint64_t done = 0; done < size;) {
        std::uint64_t n = std::min<std::uint64_t>(kMiB, size - done);
        const std::string& source = done + n <= size - data ? zeros : chunk;
        EXPECT_GE(archive_write_data(a, source.data(), n), 0) << archive_error_string(a);
        done += n;
    }
    EXPECT_EQ(archive_write_close(a), ARCHIVE_OK);
    return bytes;
}

struct SizeCase {
    const char* name;
    std::uint64_t size;
    bool sparse;
    bool fits;
};

const std::vector<SizeCase> kSizeCases = {
    {"exactly at the bound", 64 * kKiB, false, true},
    {"one byte over", 64 * kKiB + 1, false, false},
    {"16 MiB of one byte", 16 * kMiB, false, false},
    {"1 GiB sparse", 1024 * kMiB, true, false},
};

// Temporary files go to a directory of the test's own, so that leftovers show.
class ExtractTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("TMPDIR")) savedTmp = old;
        ::setenv("TMPDIR", tmp.str().c_str(), 1);
    }
    void TearDown() override {
        if (savedTmp) ::setenv("TMPDIR", savedTmp->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

    testutil::TempDir tmp;
    testutil::TempDir work;  // made before TMPDIR moves
    std::optional<std::string> savedTmp;
};

TEST_F(ExtractTest, AMemberBeyondTheBoundIsNotUnpackedAndLeavesNothing) {
    for (const auto& c : kSizeCases) {
        SCOPED_TRACE(c.name);
        const std::string archivePath = (work / "a.tar.gz").string();
        testutil::WriteFile(archivePath, craftedArchive(c.size, c.sparse));
        EXPECT_LT(fs::file_size(archivePath), 64 * kKiB);

        auto extracted = cloudflared::extractCloudflaredTarGz(archivePath, 64 * kKiB);
        if (c.fits) {
            ASSERT_TRUE(extracted.has_value()) << extracted.error().message;
            EXPECT_EQ(fs::file_size(*extracted), c.size);
            fs::remove(*extracted);
        } else {
            ASSERT_FALSE(extracted.has_value());
            EXPECT_EQ(extracted.error().message, "cloudflared binary in provided tar exceeds 64 KiB");
        }
        EXPECT_TRUE(fs::is_empty(tmp.path()));
    }
}

// A digest mismatch would fetch and unpack the archive four times over; beyond the bound the
// update ends at the first.
TEST_F(ExtractTest, UpdateEndsAtTheFirstOversizedMember) {
    const std::string target = (work / "cloudflared").string();
    testutil::WriteFile(target, "old program");

    const std::string body = craftedArchive(16 * kMiB, true);
    remotetest::LoopbackServer server;
    server.http.Get("/c.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/gzip");
    });
    server.Start();
    ztr::Cflts cflts;
    cflts.Linux.Amd64 = cflts.Darwin.Amd64 = cflts.Darwin.Arm64 = {server.URL("/c.tar.gz"), std::string(64, 'a')};
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out(std::tmpfile(), std::fclose);
    cloudflared::DownloadOptions options;
    options.out = out.get();
    options.maxProgramBytes = 1 * kMiB;
    testutil::LogCapture log;

    auto result = cloudflared::Update(work.str(), log.logger(), cflts, options);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "error downloading binary; cloudflared binary in provided tar exceeds 1 MiB");
    EXPECT_EQ(server.Requests(), 1);
    EXPECT_EQ(testutil::ReadFile(target), "old program");
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// A download or unpacked file an interrupted run leaves is one the next start-up removes.
TEST_F(ExtractTest, TemporaryFilesCarryTheNameTheStartUpSweeps) {
    auto made = cloudflared::CreateTemp(cloudflared::TempDir(), "cloudflared");
    ASSERT_TRUE(made.has_value()) << made.error().message;
    ::close(made->fd);
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 120;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, made->path.c_str(), times, 0), 0);

    auto swept = xos::RemoveLeftovers({{tmp.str(), xos::LeftoverKind::Download, "cloudflared"}});
    EXPECT_EQ(swept.removed, std::vector<std::string>{made->path});
}

}  // namespace
