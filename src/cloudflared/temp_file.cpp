/*
 * Creates new temporary files and copies bytes between descriptors, finishing short writes and
 * retrying calls that a signal interrupted. Successful calls leave their descriptors open, so
 * closing them is the caller's task.
 */
#include "cloudflared/temp_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <unistd.h>

#include "cloudflared/update.h"
#include "util/xos/dir.h"

namespace cloudflared {

std::string TempDir() { return xos::TempDir(); }

util::Result<TempFile> CreateTemp(const std::string& dir, const std::string& prefix) {
    // One generator per thread, so concurrent calls need no lock.
    thread_local std::mt19937 random{std::random_device{}()};
    std::string path;
    for (int tries = 0; tries < 10000; ++tries) {
        path = xos::JoinPath(dir, prefix + std::to_string(random()));
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return TempFile{fd, path};
        // Only a name already taken is worth another try; other errors would meet the next name
        // too.
        if (errno != EEXIST) return std::unexpected(xos::PathError("open", path, errno));
    }
    return std::unexpected(xos::PathError("open", path, EEXIST));
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take only part of the data: if 40960 of 65536 bytes are taken, the next
        // round offers the remaining 24576.
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

util::Result<void> CopyAll(int in, int out, const std::string& from, const std::string& to) {
    char buffer[1 << 16];
    while (true) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(xos::PathError("read", from, errno));
        }
        if (n == 0) return {};
        if (!WriteAll(out, buffer, static_cast<size_t>(n))) return std::unexpected(xos::PathError("write", to, errno));
    }
}

}  // namespace cloudflared
