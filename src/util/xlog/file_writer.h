// File sinks: the plain log file and the rolling log file, and the directory helper they share.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/error.h"

namespace xlog {

struct FileConfig;
struct RollingConfig;

// An open file that whole lines are appended to.
struct FileWriter {
    int fd = -1;
    std::string path;
    std::mutex mutex;  // keeps lines whole when several buffered writers share the file

    ~FileWriter();
    util::Result<size_t> Write(std::string_view bytes);
};

// The plain log file sink. The first call in the process opens the file (appending; created
// with its directories only when it cannot be opened); its result, writer or error, is
// returned to every later call.
util::Result<std::shared_ptr<FileWriter>> createFileWriter(const FileConfig& config);
// Creates the directory (0744) and the file (0644) and opens it for appending.
util::Result<std::shared_ptr<FileWriter>> createDirFile(const FileConfig& config);

// A file that is renamed away before a write would take it past `maxSizeBytes`.
// The current file is `dir/name`; rotated files are `dir/<name without extension>-<UTC
// time as 2006-01-02T15-04-05.000><extension>`; only the newest `maxBackups` of them are
// kept (0: all) and, when `maxAgeDays` > 0, none older than that. No compression.
struct RollingOptions {
    std::string dirname;
    std::string filename;
    int64_t maxSizeBytes = 1048576;
    int maxBackups = 5;
    int maxAgeDays = 0;
};

class RollingWriter {
public:
    explicit RollingWriter(RollingOptions options);
    ~RollingWriter();
    RollingWriter(const RollingWriter&) = delete;
    RollingWriter& operator=(const RollingWriter&) = delete;

    util::Result<size_t> Write(std::string_view bytes);

    std::string Path() const;

private:
    util::Result<void> openExistingOrNew(size_t writeLength);
    util::Result<void> openNew();
    util::Result<void> rotate();
    void removeOldBackups();
    std::string backupName(std::chrono::system_clock::time_point time) const;

    RollingOptions options_;
    std::mutex mutex_;
    int fd_ = -1;
    int64_t size_ = 0;
    std::chrono::sys_time<std::chrono::milliseconds> lastRotation_{};
};

// The rolling log file sink. The first call in the process makes the directory (0744) and
// sets up the writer with the configured size (megabytes), backups and age; its result is
// returned to every later call.
util::Result<std::shared_ptr<RollingWriter>> createRollingLogger(const RollingConfig& config);

// Test seam: forgets the remembered plain and rolling writers so that a test can set up
// its own in the same process. Writers already handed out keep working.
void resetFileSinksForTest();

}  // namespace xlog
