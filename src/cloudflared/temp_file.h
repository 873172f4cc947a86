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

}  // namespace cloudflared
