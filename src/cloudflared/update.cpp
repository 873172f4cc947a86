/*
 * Keeps the cloudflared program in the configuration directory at the build whose SHA-256 the
 * given release data names. Update returns early if the installed file already has that digest,
 * and otherwise runs a bounded number of downloads. Each one fetches the archive into an unlinked
 * temporary file, unpacks it through the same descriptor and hashes the result. Only after the
 * digest matches is the program copied beside the target and renamed over it, so a mismatch leaves
 * the installed program untouched.
 */
#include "cloudflared/update.h"

#include <sys/stat.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

#include "build/settings.h"
#include "cloudflared/temp_file.h"
#include "util/http/http.h"
#include "util/xos/dir.h"

namespace cloudflared {

namespace {

void print(std::FILE* out, const std::string& text) {
    std::fputs(text.c_str(), out);
    // Flushed so that each progress message appears at once, even when the stream is buffered.
    std::fflush(out);
}

// Fetches `url` into the open file. The status is not examined: whatever body arrives is
// taken as the archive. A body past the archive bound ends the transfer before its excess is
// written, so the file never holds more than the bound.
util::Result<void> fetchInto(const std::string& url, int fd, const std::string& path, const DownloadOptions& options) {
    httpx::Request request;
    request.url = url;
    request.lowSpeedBytes = options.lowSpeedBytes;
    request.lowSpeedTime = options.lowSpeedTime;
    request.totalTimeout = options.totalTime;
    request.maxBodyBytes = options.maxArchiveBytes;

    bool announced = false;
    std::optional<util::Error> writeError;
    auto response = httpx::Stream(request, [&](std::string_view chunk) {
        if (!announced) {
            print(options.out, "downloading cloudflared...\n");
            announced = true;
        }
        if (!WriteAll(fd, chunk.data(), chunk.size())) {
            writeError = xos::PathError("write", path, errno);
            return false;
        }
        return true;
    });
    // The write error is looked at first, so the caller learns the path and errno of the failed
    // write rather than what Stream reports about a transfer the callback asked to end.
    if (writeError) return std::unexpected(*writeError);
    if (!response) return std::unexpected(response.error());
    // An empty body may never reach the callback; the flag keeps the message to one per successful
    // transfer.
    if (!announced) print(options.out, "downloading cloudflared...\n");
    return {};
}

// Copies the verified executable to a new file beside the target (mode 0700, flushed to
// disk), so that the install itself is one rename and never leaves a half-written program.
util::Result<std::string> stageBesideTarget(const std::string& source, const std::string& target) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return std::unexpected(xos::PathError("open", source, errno));
    std::unique_ptr<int, void (*)(int*)> closeIn(&in, [](int* f) { ::close(*f); });

    // The copy sits in the target's own directory because rename cannot cross file systems, and
    // the temporary directory may be on another one. mkostemp replaces the X characters in place,
    // so the string then holds the real name.
    std::string staged = target + ".new-XXXXXX";
    int out = ::mkostemp(staged.data(), O_CLOEXEC);
    if (out < 0) return std::unexpected(xos::PathError("open", target, errno));
    auto fail = [&](util::Error error) -> util::Result<std::string> {
        ::close(out);
        ::unlink(staged.c_str());
        return std::unexpected(std::move(error));
    };
    // mkostemp creates the file without execute permission, and the rename carries the mode over
    // to the target.
    if (::fchmod(out, 0700) != 0) return fail(xos::PathError("chmod", staged, errno));
    if (auto copied = CopyAll(in, out, source, staged); !copied) return fail(copied.error());
    // Without this, a system crash soon after the rename could leave the target's name on a file
    // whose data never reached the disk.
    if (::fsync(out) != 0) return fail(xos::PathError("sync", staged, errno));
    // The descriptor counts as closed even after an error, so the fail helper, which closes it
    // again, is not used.
    if (::close(out) != 0) {
        int err = errno;
        ::unlink(staged.c_str());
        return std::unexpected(xos::PathError("close", staged, err));
    }
    return staged;
}

}  // namespace

// A failed step comes back as an error, but a wrong digest is a normal result with matched false
// and the digest found. Update relies on the difference: it tries again only after a mismatch.
util::Result<DownloadResult> downloadCloudflared(const std::string& target, const std::string& url,
                                                 const std::string& expected, const DownloadOptions& options) {
    auto archive = CreateTemp(TempDir(), "cloudflared");
    if (!archive) return std::unexpected(archive.error());
    print(options.out, "created temp file " + archive->path + "\n");
    // The name goes at once: the open file is all the download needs, and no end of the
    // process (a failure, the window closed mid-download, a kill) can leave the file behind.
    ::unlink(archive->path.c_str());
    std::unique_ptr<int, void (*)(int*)> closeArchive(&archive->fd, [](int* f) { ::close(*f); });

    auto fetched = fetchInto(url, archive->fd, archive->path, options);
    if (!fetched) return std::unexpected(fetched.error());

    auto extracted = extractCloudflaredTarGz(archive->fd, options.maxProgramBytes);
    // Closing the last descriptor of the unlinked archive frees its disk space before the program
    // is copied a second time.
    closeArchive.reset();
    print(options.out, "extracted cloudflared file is " + (extracted ? *extracted : std::string()) + "\n");
    if (!extracted) return std::unexpected(extracted.error());
    // Removes the extracted file on every return from here on, success included, since the staged
    // copy is what gets installed.
    struct RemoveOnExit {
        std::string path;
        ~RemoveOnExit() { ::unlink(path.c_str()); }
    } extractedFile{*extracted};

    auto [digest, matched] = checkExistingBinary(*extracted, expected);
    if (!matched) return DownloadResult{false, digest};

    auto staged = stageBesideTarget(*extracted, target);
    if (!staged) return std::unexpected(staged.error());
    if (auto installed = installStaged(*staged, target, options.out); !installed)
        return std::unexpected(installed.error());
    return DownloadResult{true, digest};
}

// Takes over the staged file: it is either renamed to the target or unlinked, so the caller has
// nothing to clean up.
util::Result<void> installStaged(const std::string& staged, const std::string& target, std::FILE* out) {
    struct stat st;
    // Any stat failure other than ENOENT is treated as a target that may exist. The result of
    // archiving is dropped, so a failed archive does not stop the install.
    if (::stat(target.c_str(), &st) == 0 || errno != ENOENT) {
        print(out, "archiving old binary...\n");
        (void)archiveFile(target);
    }
    print(out, "moving downloaded temp to " + target + "\n");
    // The rename swaps the name in one step, and a cloudflared still running from the old file
    // keeps that file until it exits.
    if (::rename(staged.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(staged.c_str());
        return std::unexpected(xos::PathError("rename", staged + " " + target, err));
    }
    return {};
}

util::Result<void> Update(const std::string& configDir, const xlog::Logger& logger, const ztr::Cflts& cflts,
                          const DownloadOptions& options) {
    std::string target = xos::JoinPath(configDir, "cloudflared");
    logger.Debug("Getting cloudflared update information...");
    const ztr::CfltsBinary* entry = ztr::PlatformBuild(cflts, build::TARGET_OS, build::TARGET_ARCH);
    if (entry == nullptr)
        return util::Fail(std::string("no cloudflared build for ") + build::TARGET_OS + "/" + build::TARGET_ARCH);
    const std::string& expected = entry->Sha256;
    logger.Debug("Cloudflared accepted version: " + cflts.Version + ", sha: " + expected + ", url: " + entry->Download +
                 "\n");

    logger.Debug("Checking if cloudflared already exist...");
    // A missing or unreadable target also gives false here, so a first install takes the same path
    // as an upgrade.
    if (checkExistingBinary(target, expected).second) {
        logger.Debug("Existing cloudflared matches sha, no update required");
        return {};
    }

    logger.Debug("No acceptable cloudflared found, downloading new binary...");
    for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
        auto result = downloadCloudflared(target, entry->Download, expected, options);
        // Errors end the update at once; the remaining attempts are for archives that unpacked but
        // had the wrong digest.
        if (!result) return util::Wrap("error downloading binary; ", result.error());
        logger.Debug("SHA256: " + result->digest + ":::" + expected);
        if (result->matched) {
            logger.Debug("download successful");
            return {};
        }
        logger.Error("download failed, sha does not match. expected " + expected + ", got " + result->digest + "\n");
    }
    return util::Fail("downloaded cloudflared does not match sha " + expected + " after " +
                      std::to_string(kDownloadAttempts) + " attempts");
}

}  // namespace cloudflared
