// Keeps the application's own copy of the tunnel program identical to the build named by the
// release information, decided by the SHA-256 of the executable alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "util/error.h"
#include "util/xlog/logger.h"
#include "ztr/ztr.h"

namespace cloudflared {

inline constexpr int kDownloadAttempts = 4;
// No build of the tunnel program comes near this; an archive member that unpacks beyond it is
// hostile (a small gzip stream can unpack to gigabytes) and is not written out any further.
inline constexpr std::uint64_t kMaxProgramBytes = std::uint64_t{512} << 20;
// The archive is smaller than the program it holds; more than this is not written to disk.
inline constexpr std::uint64_t kMaxArchiveBytes = std::uint64_t{512} << 20;
// Start-up waits for the download. A server that keeps sending just above the low-speed limit
// (2 KB/s passes a 1 KiB/s check) would hold it for hours; ten minutes still brings a program of
// some 50 MiB over a link of 1 Mbit/s.
inline constexpr std::chrono::seconds kDownloadTimeout{600};

// Bounds of the archive download and where the progress lines go.
struct DownloadOptions {
    // The download ends when fewer than lowSpeedBytes per second arrive for lowSpeedTime,
    // when it has taken totalTime, or when more than maxArchiveBytes arrive.
    long lowSpeedBytes = 1024;
    std::chrono::seconds lowSpeedTime{30};
    std::chrono::seconds totalTime = kDownloadTimeout;
    std::uint64_t maxArchiveBytes = kMaxArchiveBytes;
    std::FILE* out = stdout;                           // "created temp file ...", "downloading cloudflared...", ...
    std::uint64_t maxProgramBytes = kMaxProgramBytes;  // the unpacked executable's bound
};

// Makes "<configDir>/cloudflared" the build of `cflts` for this platform (build::TARGET_OS,
// build::TARGET_ARCH): nothing happens when the installed file already has the digest;
// otherwise up to four downloads, the first whose unpacked executable has the digest is
// installed (mode 0700) and the previous file kept as "cloudflared.archive". A transport,
// unpacking or install error ends it at once as "error downloading binary; <cause>"; four
// mismatches end it with the installed file untouched.
util::Result<void> Update(const std::string& configDir, const xlog::Logger& logger, const ztr::Cflts& cflts,
                          const DownloadOptions& options = {});

// The file's digest text (empty when it cannot be computed) and whether it equals `expected`.
std::pair<std::string, bool> checkExistingBinary(const std::string& path, const std::string& expected);

// SHA-256 of the file as 64 lower-case hex digits.
// Errors: "error reading executable; <cause>", "error verifying hash; <cause>".
util::Result<std::string> getHash256(const std::string& path);

// One attempt: fetch the archive, unpack the member, compare its digest, and only when it
// matches archive the old target and install the new file. A mismatch is not an error.
struct DownloadResult {
    bool matched = false;
    std::string digest;  // of the unpacked executable
};
util::Result<DownloadResult> downloadCloudflared(const std::string& target, const std::string& url,
                                                 const std::string& expected, const DownloadOptions& options = {});

// Unpacks the first regular-file member named exactly "cloudflared" of a gzip-compressed
// tar file into a new temporary file and returns that file's path. Nothing else of the
// archive is written anywhere, and no more than `maxBytes` of the member. Errors: "error
// opening targzfile; <cause>", "error reading gzip stream; <cause>", "no cloudflared binary
// found in provided tar", "cloudflared binary in provided tar exceeds <limit>", or the tar
// reader's.
util::Result<std::string> extractCloudflaredTarGz(const std::string& archivePath,
                                                  std::uint64_t maxBytes = kMaxProgramBytes);
// The same from an open archive file, read from its start; the descriptor stays open.
util::Result<std::string> extractCloudflaredTarGz(int archiveFd, std::uint64_t maxBytes = kMaxProgramBytes);

// Removes every "<target>.archive*" file, then keeps the target under "<target>.archive"
// (with ".archive" appended again while that name is taken): a hard link, or a copy where
// the file system has none. The target itself stays in place throughout.
util::Result<void> archiveFile(const std::string& target);

// Installs the complete file `staged` (beside the target, so on its file system) at `target`:
// archives an existing target, then renames `staged` over it, so that at every instant the
// target is either the old program or the new one. Prints "archiving old binary..." and
// "moving downloaded temp to <target>" to `out`. `staged` is gone afterwards either way.
util::Result<void> installStaged(const std::string& staged, const std::string& target, std::FILE* out);

// The directory for temporary files: TMPDIR when set and not empty, else "/tmp".
std::string TempDir();

}  // namespace cloudflared
