/*
 * Writes log bytes to disk in two ways: FileWriter appends to one file without limit, while
 * RollingWriter moves its file aside under a UTC-stamped name once the next write would exceed the
 * size limit. The create functions set up at most one of each per process and hand the same result
 * to later callers. A rolling write opens the file on first use, rotates if needed, then writes;
 * rotation closes the file, renames it, opens a fresh one and prunes old backups. Each writer's
 * mutex covers a whole Write, so the private helpers run with it held.
 */
#include "util/xlog/file_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "util/xlog/logger.h"
#include "util/xlog/sinks.h"
#include "util/xos/dir.h"

namespace xlog {

namespace {

std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// write() may take only part of the buffer, so the loop continues from the first unwritten byte,
// and a call interrupted by a signal is simply repeated.
util::Result<size_t> writeAll(int fd, std::string_view bytes, const std::string& path) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(xos::PathError("write", path, errno));
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

// The first result of each file sink, kept for the life of the process. Never destroyed, so
// sink threads still running while the process ends find their writers intact.
struct Remembered {
    std::mutex mutex;
    bool fileDone = false;
    // Placeholder until fileDone is set; after that it holds either the writer or the setup error.
    util::Result<std::shared_ptr<FileWriter>> file = util::Fail("not set up");
    bool rollingDone = false;
    util::Result<std::shared_ptr<RollingWriter>> rolling = util::Fail("not set up");
};

Remembered& remembered() {
    static Remembered* r = new Remembered;
    return *r;
}

// Rotated names carry "YYYY-MM-DDTHH-MM-SS.mmm" (23 characters).
bool isBackupStamp(std::string_view s) {
    static constexpr std::string_view kShape = "0000-00-00T00-00-00.000";
    if (s.size() != kShape.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        bool digit = s[i] >= '0' && s[i] <= '9';
        if (kShape[i] == '0' ? !digit : s[i] != kShape[i]) return false;
    }
    return true;
}

// The result includes the dot: "app.log" gives ".log", "a.b.log" also ".log", and "log" gives an
// empty string.
std::string extensionOf(const std::string& filename) {
    auto dot = filename.rfind('.');
    return dot == std::string::npos ? std::string() : filename.substr(dot);
}

}  // namespace

FileWriter::~FileWriter() {
    if (fd >= 0) ::close(fd);
}

util::Result<size_t> FileWriter::Write(std::string_view bytes) {
    // Held over the whole loop in writeAll, so a line written in several parts is not mixed with
    // another caller's.
    std::lock_guard lock(mutex);
    return writeAll(fd, bytes, path);
}

util::Result<std::shared_ptr<FileWriter>> createDirFile(const FileConfig& config) {
    if (!config.Dirname.empty()) {
        if (auto made = xos::MkdirAll(config.Dirname, 0744); !made)
            return util::Fail("unable to create directories for new logfile: " + made.error().message);
    }
    std::string path = joinPath(config.Dirname, config.Filename);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return util::Fail("unable to create a new logfile: " + xos::PathError("open", path, errno).message);
    auto writer = std::make_shared<FileWriter>();
    writer->fd = fd;
    writer->path = path;
    return writer;
}

// Only the first call looks at its config. Later calls get the same writer, or the same error,
// even if they name another path.
util::Result<std::shared_ptr<FileWriter>> createFileWriter(const FileConfig& config) {
    Remembered& r = remembered();
    std::lock_guard lock(r.mutex);
    if (!r.fileDone) {
        std::string path = joinPath(config.Dirname, config.Filename);
        // Without O_CREAT this succeeds only for an existing file; directories are created only
        // when it fails.
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            auto writer = std::make_shared<FileWriter>();
            writer->fd = fd;
            writer->path = path;
            r.file = writer;
        } else {
            r.file = createDirFile(config);
        }
        r.fileDone = true;
    }
    return r.file;
}

util::Result<std::shared_ptr<RollingWriter>> createRollingLogger(const RollingConfig& config) {
    Remembered& r = remembered();
    std::lock_guard lock(r.mutex);
    if (!r.rollingDone) {
        // Only the directory is prepared here. The log file itself is opened by the first Write,
        // so errors in opening it appear there and are not remembered.
        if (auto made = xos::MkdirAll(config.Dirname, 0744); !made) {
            r.rolling = std::unexpected(made.error());
        } else {
            RollingOptions options;
            options.dirname = config.Dirname;
            options.filename = config.Filename;
            options.maxSizeBytes = static_cast<int64_t>(config.maxSize) * 1048576;
            options.maxBackups = config.maxBackups;
            options.maxAgeDays = config.maxAge;
            r.rolling = std::make_shared<RollingWriter>(std::move(options));
        }
        r.rollingDone = true;
    }
    return r.rolling;
}

// Writers already handed out stay open until their last owner lets go; only the remembered results
// are cleared, so the next create call sets up anew.
void resetFileSinksForTest() {
    Remembered& r = remembered();
    std::lock_guard lock(r.mutex);
    r.fileDone = false;
    r.rollingDone = false;
    r.file = util::Fail("not set up");
    r.rolling = util::Fail("not set up");
}

RollingWriter::RollingWriter(RollingOptions options) : options_(std::move(options)) {}

RollingWriter::~RollingWriter() {
    if (fd_ >= 0) ::close(fd_);
}

std::string RollingWriter::Path() const { return joinPath(options_.dirname, options_.filename); }

// The stamp goes between base name and extension: "app.log" becomes
// "app-2024-01-02T03-04-05.678.log". Zero padding keeps it at 23 characters, which isBackupStamp
// and the age cutoff in removeOldBackups depend on.
std::string RollingWriter::backupName(std::chrono::system_clock::time_point time) const {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d-%02d-%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    std::string ext = extensionOf(options_.filename);
    std::string base = options_.filename.substr(0, options_.filename.size() - ext.size());
    return joinPath(options_.dirname, base + "-" + stamp + ext);
}

util::Result<size_t> RollingWriter::Write(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    int64_t length = static_cast<int64_t>(bytes.size());
    // The descriptor is negative before the first write and after a rotation that failed to open a
    // new file, so the next Write tries again.
    if (fd_ < 0) {
        if (auto opened = openExistingOrNew(bytes.size()); !opened) return std::unexpected(opened.error());
    } else if (size_ + length > options_.maxSizeBytes && size_ > 0) {
        if (auto rotated = rotate(); !rotated) return std::unexpected(rotated.error());
    }
    // A single line longer than the limit still gets written, alone in a fresh file, rather
    // than being dropped.
    auto written = writeAll(fd_, bytes, Path());
    if (written) size_ += static_cast<int64_t>(*written);
    return written;
}

util::Result<void> RollingWriter::openExistingOrNew(size_t writeLength) {
    std::string path = Path();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return openNew();
        return std::unexpected(xos::PathError("stat", path, errno));
    }
    // A file left by an earlier run counts towards the limit, so it may be rotated before this
    // process writes anything to it.
    if (st.st_size > 0 && st.st_size + static_cast<int64_t>(writeLength) > options_.maxSizeBytes) return rotate();
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return openNew();  // unusable: move it aside and start a fresh file
    fd_ = fd;
    size_ = st.st_size;
    return {};
}

// Moves any file at the path aside before opening, so O_TRUNC below does not wipe existing log
// lines. Callers must have no descriptor open, since fd_ is simply overwritten.
util::Result<void> RollingWriter::openNew() {
    if (!options_.dirname.empty()) {
        if (auto made = xos::MkdirAll(options_.dirname, 0744); !made) return made;
    }
    std::string path = Path();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        // Rotated names must stay unique and in rotation order even when several rotations
        // fall within one millisecond: never reuse or go below the previous stamp.
        auto time = std::chrono::time_point_cast<std::chrono::milliseconds>(utcNow());
        // If the last rotation was stamped .500 and the clock still reads .500, or has stepped
        // back, this one gets .501.
        if (time <= lastRotation_) time = lastRotation_ + std::chrono::milliseconds(1);
        std::string target = backupName(time);
        // lastRotation_ knows only this writer's rotations; a backup from an earlier run may
        // already hold the name, and rename would silently replace it.
        while (::stat(target.c_str(), &st) == 0) {
            time += std::chrono::milliseconds(1);
            target = backupName(time);
        }
        lastRotation_ = time;
        if (::rename(path.c_str(), target.c_str()) != 0)
            return util::Fail("can't rename log file: " + xos::PathError("rename", path, errno).message);
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return util::Fail("can't open new logfile: " + xos::PathError("open", path, errno).message);
    fd_ = fd;
    size_ = 0;
    return {};
}

util::Result<void> RollingWriter::rotate() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Cleared before openNew, so if that fails the next Write reopens the file instead of
        // using a closed descriptor.
        fd_ = -1;
    }
    auto opened = openNew();
    // Pruning waits until the new file is open; its own failures are ignored and do not fail the
    // write.
    if (opened) removeOldBackups();
    return opened;
}

// Deletes backups beyond the count limit or older than the age limit; a limit of zero or less is
// off. Only names made of this file's prefix, a well-formed stamp and its extension are
// considered, so other files in the directory are left alone.
void RollingWriter::removeOldBackups() {
    if (options_.maxBackups <= 0 && options_.maxAgeDays <= 0) return;
    std::string ext = extensionOf(options_.filename);
    std::string prefix = options_.filename.substr(0, options_.filename.size() - ext.size()) + "-";
    std::string dir = options_.dirname.empty() ? "." : options_.dirname;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> stamps;  // fixed-width UTC stamps: text order is time order
    while (dirent* entry = ::readdir(d)) {
        std::string_view name = entry->d_name;
        if (!name.starts_with(prefix) || !name.ends_with(ext)) continue;
        std::string_view stamp = name.substr(prefix.size(), name.size() - prefix.size() - ext.size());
        if (isBackupStamp(stamp)) stamps.emplace_back(stamp);
    }
    ::closedir(d);
    // Newest first, so the index in the loop below is the number of newer backups.
    std::sort(stamps.begin(), stamps.end(), std::greater<>());

    std::string oldestKept;
    if (options_.maxAgeDays > 0) {
        auto cutoff = utcNow() - std::chrono::hours(24) * options_.maxAgeDays;
        std::string name = backupName(cutoff);
        // Cuts the stamp back out of a full backup name, counting from the end because the
        // directory and base vary in length. The cutoff can then be compared with the other stamps
        // as text.
        oldestKept = name.substr(name.size() - ext.size() - 23, 23);
    }
    for (size_t i = 0; i < stamps.size(); ++i) {
        // With maxBackups 5, indexes 0 to 4 stay and everything from 5 on is removed.
        bool tooMany = options_.maxBackups > 0 && i >= static_cast<size_t>(options_.maxBackups);
        bool tooOld = !oldestKept.empty() && stamps[i] < oldestKept;
        if (tooMany || tooOld) ::unlink(joinPath(options_.dirname, prefix + stamps[i] + ext).c_str());
    }
}

}  // namespace xlog
