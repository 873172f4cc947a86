// New files with unpredictable names, created exclusively.
#pragma once

#include <string>

#include "util/error.h"

namespace cloudflared {

struct TempFile {
    int fd = -1;
    std::string path;
};

// Creates "<dir>/<prefix><random number>" with mode 0600 (O_EXCL, close-on-exec).
util::Result<TempFile> CreateTemp(const std::string& dir, const std::string& prefix);

// Writes all of `size` bytes; false with errno set on failure.
bool WriteAll(int fd, const char* data, size_t size);

// Copies what is left to read of `in` to `out`. Failure: "read <from>: ..." or "write <to>: ...".
util::Result<void> CopyAll(int in, int out, const std::string& from, const std::string& to);

}  // namespace cloudflared
