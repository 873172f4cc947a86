/*
 * Reads a whole file into a string under a size limit, and replaces a whole file by way of a
 * temporary one. A write runs in a fixed order: follow links to the real target, look at its type
 * and mode, create the temporary file beside it, write, sync, close, rename, then sync the
 * directory. A read checks the opened descriptor first and then loops until end of file. The only
 * state kept between calls is the counter and the per-thread generator behind the temporary names.
 */
#include "util/xos/file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "util/xos/dir.h"

namespace xos {
namespace {

// Failures before anything was read or written: the path could not be looked up or opened.
constexpr util::ErrorKind kOpen = util::ErrorKind::Open;

// Purely textual: "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".", so the result can
// always be opened or prefixed to a relative link target.
std::string directoryOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Follows a chain of symbolic links to the path that is finally written. A dangling link
// resolves to the path it names, so the write creates that file.
util::Result<std::string> resolveLinks(const std::string& path) {
    std::string current = path;
    // The bound ends link cycles: 39 links in a row still reach their file on the last pass, a
    // 40th gives ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) return current;
            return std::unexpected(PathError("lstat", current, errno, kOpen));
        }
        if (!S_ISLNK(st.st_mode)) return current;
        char target[PATH_MAX];
        ssize_t length = readlink(current.c_str(), target, sizeof(target) - 1);
        if (length < 0) return std::unexpected(PathError("readlink", current, errno, kOpen));
        // readlink writes no terminating NUL, so the string is built from the returned length.
        std::string next(target, static_cast<size_t>(length));
        // Not cleaned lexically: ".." after a linked directory must be resolved by the system.
        current = (!next.empty() && next[0] == '/') ? next : directoryOf(current) + "/" + next;
    }
    return std::unexpected(PathError("open", path, ELOOP, kOpen));
}

// Uses a unit only when it divides evenly, so the text is exact: 67108864 gives "64 MiB", but 1536
// stays "1536 bytes".
std::string sizeText(size_t bytes) {
    constexpr size_t kKiB = 1024, kMiB = 1024 * 1024;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

util::Error tooLarge(const std::string& path, size_t limit) {
    return util::Error{"read " + path + ": file too large (limit " + sizeText(limit) + ")"};
}

std::string temporaryName(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    static thread_local std::mt19937_64 random{std::random_device{}()};
    auto slash = target.find_last_of('/');
    std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // Fits the longest suffix exactly: three dots, ten digits each for pid and counter, 16 hex
    // digits and the NUL make 40.
    char suffix[40];
    std::snprintf(suffix, sizeof(suffix), ".%d.%u.%llx", static_cast<int>(getpid()), counter.fetch_add(1),
                  static_cast<unsigned long long>(random()));
    return dir + "." + base + ".tmp" + suffix;
}

// write may take only part of the bytes, so each pass continues at `done`; an interrupted call is
// repeated from the same offset.
util::Result<void> writeAll(int fd, std::string_view bytes, const std::string& path) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(PathError("write", path, errno));
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

// Makes the rename itself durable; a failure here is not reported because the new content
// is already in place.
void syncDirectory(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

util::Result<std::string> ReadFile(const std::string& path, size_t maxBytes) {
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one. It has no
    // effect on the regular files that are read below.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(PathError("open", path, errno, kOpen));
    // The error argument is built before this runs, so close cannot disturb the errno it carries.
    auto fail = [&](util::Error error) -> util::Result<std::string> {
        close(fd);
        return std::unexpected(std::move(error));
    };
    struct stat st {};
    if (fstat(fd, &st) != 0) return fail(PathError("read", path, errno));
    // fstat succeeded and left no errno to report, so EISDIR is supplied by hand.
    if (S_ISDIR(st.st_mode)) return fail(PathError("read", path, EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(util::Error{"read " + path + ": not a regular file"});
    if (static_cast<uintmax_t>(st.st_size) > maxBytes) return fail(tooLarge(path, maxBytes));

    std::string content;
    content.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        // One byte beyond the limit is enough to tell that the file grew past it.
        size_t room = maxBytes - content.size();
        // With a limit of 10 and 10 bytes held, room is 0 and one byte is requested: end of file
        // accepts the content, a byte refuses it. The +1 cannot overflow even for kNoSizeLimit,
        // because it is added only when room is below the buffer size.
        size_t want = room < sizeof(buffer) ? room + 1 : sizeof(buffer);
        ssize_t n = read(fd, buffer, want);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(PathError("read", path, errno));
        }
        if (static_cast<size_t>(n) > room) return fail(tooLarge(path, maxBytes));
        content.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return content;
}

util::Result<void> WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t newFileMode) {
    auto resolved = resolveLinks(path);
    if (!resolved) return std::unexpected(resolved.error());
    const std::string& target = *resolved;

    struct stat st {};
    bool exists = stat(target.c_str(), &st) == 0;
    // ENOENT is the one lookup failure that lets the write go on, as it means a new file.
    if (!exists && errno != ENOENT) return std::unexpected(PathError("stat", target, errno, kOpen));
    if (exists && S_ISDIR(st.st_mode)) return std::unexpected(PathError("open", target, EISDIR, kOpen));

    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = temporaryName(target);
        // O_EXCL makes a name already in use fail with EEXIST, which draws a new name; other
        // errors end the call at once.
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newFileMode & 07777);
        if (fd < 0 && errno != EEXIST) return std::unexpected(PathError("open", target, errno, kOpen));
    }
    if (fd < 0) return std::unexpected(PathError("open", target, EEXIST, kOpen));

    // From here on a failure must also remove the temporary file. The lambda reads `fd` by
    // reference, so it sees whether the descriptor is still open.
    auto fail = [&](util::Error error) -> util::Result<void> {
        if (fd >= 0) close(fd);
        unlink(temporary.c_str());
        return std::unexpected(std::move(error));
    };
    // The mode given to open is cut by the umask; fchmod is not, so the old permission bits are
    // carried over in full.
    if (exists && fchmod(fd, st.st_mode & 07777) != 0) return fail(PathError("chmod", target, errno));
    if (auto written = writeAll(fd, bytes, target); !written) return fail(written.error());
    // Must come before the rename, or a crash could leave the target's name on content that never
    // reached the disk.
    if (fsync(fd) != 0) return fail(PathError("sync", target, errno));
    int closed = close(fd);
    // Cleared before the result is checked, so that `fail` does not close the same descriptor
    // number twice.
    fd = -1;
    if (closed != 0) return fail(PathError("close", target, errno));
    if (rename(temporary.c_str(), target.c_str()) != 0) return fail(PathError("rename", target, errno));
    syncDirectory(directoryOf(target));
    return {};
}

}  // namespace xos
