/*
 * Unpacks one member of a gzip-compressed tar, the tunnel program, into a new temporary file and
 * returns that file's path. The overload taking a path opens the archive and passes the descriptor
 * to the other one, which does the work and leaves closing it to its caller. Headers are read
 * until the wanted member turns up, then its data is copied in chunks under a byte limit. On
 * success the caller has to delete the file; on failure it is removed here.
 */
#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "cloudflared/temp_file.h"
#include "cloudflared/update.h"
#include "util/xos/dir.h"

namespace cloudflared {

namespace {

std::string archiveError(archive* a) {
    // libarchive may have no text for an error, and building a std::string from a null pointer is
    // undefined.
    const char* text = archive_error_string(a);
    return text ? text : "unknown archive error";
}

// Only a regular file with exactly this name counts: no directory part, no link, no device,
// so no other path of the archive is ever written.
bool isTunnelProgram(archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    return name != nullptr && std::strcmp(name, "cloudflared") == 0 && archive_entry_filetype(entry) == AE_IFREG &&
           archive_entry_hardlink(entry) == nullptr && archive_entry_symlink(entry) == nullptr;
}

// "512 MiB", "64 KiB", "1000 bytes".
std::string sizeText(std::uint64_t bytes) {
    // Zero divides evenly by everything, so it is kept out and gives "0 bytes". 1572864 is no
    // whole number of MiB and gives "1536 KiB".
    if (bytes != 0 && bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes != 0 && bytes % (1 << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

util::Result<std::string> extractCloudflaredTarGz(const std::string& archivePath, std::uint64_t maxBytes) {
    int fd = ::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return util::Wrap("error opening targzfile; ", xos::PathError("open", archivePath, errno));
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    return extractCloudflaredTarGz(fd, maxBytes);
}

util::Result<std::string> extractCloudflaredTarGz(int fd, std::uint64_t maxBytes) {
    // After a download the descriptor stands at the end of what was written, so reading has to
    // start again at offset 0.
    if (::lseek(fd, 0, SEEK_SET) != 0) return util::Wrap("error opening targzfile; ", util::FromErrno("seek", errno));
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    if (!reader) return util::Fail("error reading gzip stream; out of memory");
    archive* a = reader.get();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    if (archive_read_open_fd(a, fd, 1 << 16) != ARCHIVE_OK)
        return util::Fail("error reading gzip stream; " + archiveError(a));
    // Without gzip data libarchive would read the bytes as they are; they must be gzip.
    if (archive_filter_code(a, 0) != ARCHIVE_FILTER_GZIP)
        return util::Fail("error reading gzip stream; gzip: invalid header");

    archive_entry* entry = nullptr;
    while (true) {
        int rc = archive_read_next_header(a, &entry);
        if (rc == ARCHIVE_EOF) return util::Fail("no cloudflared binary found in provided tar");
        // A warning still leaves a usable entry, so only codes below ARCHIVE_WARN end the search.
        if (rc < ARCHIVE_WARN) return util::Fail(archiveError(a));
        if (isTunnelProgram(entry)) break;
    }

    auto out = CreateTemp(TempDir(), "cloudflared");
    if (!out) return std::unexpected(out.error());
    auto fail = [&](util::Error error) -> util::Result<std::string> {
        ::close(out->fd);
        ::unlink(out->path.c_str());
        return std::unexpected(std::move(error));
    };
    // A few kilobytes of gzip (or a sparse member) unpack to gigabytes: what is written out
    // is counted and bounded.
    std::uint64_t written = 0;
    char buffer[1 << 16];
    while (true) {
        la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
        if (n < 0) return fail(util::Error{archiveError(a)});
        if (n == 0) break;
        written += static_cast<std::uint64_t>(n);
        // Checked before the write, so the file never exceeds maxBytes, while exactly maxBytes
        // passes. With a limit of 100000, a second full chunk brings the count to 131072 and is
        // not written.
        if (written > maxBytes)
            return fail(util::Error{"cloudflared binary in provided tar exceeds " + sizeText(maxBytes)});
        if (!WriteAll(out->fd, buffer, static_cast<size_t>(n))) return fail(xos::PathError("write", out->path, errno));
    }
    // The fail helper is not used here because it would close the descriptor a second time.
    if (::close(out->fd) != 0) {
        int err = errno;
        ::unlink(out->path.c_str());
        return std::unexpected(xos::PathError("close", out->path, err));
    }
    return out->path;
}

}  // namespace cloudflared
