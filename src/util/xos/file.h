// Writing and reading whole files. Stateless; safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "util/error.h"

namespace xos {

// Replaces the file at `path` with `bytes` atomically: the bytes go to a temporary file in
// the same directory, are flushed to disk, and the temporary file is renamed over the target.
// A symbolic link at `path` is followed and its target replaced. An existing target keeps its
// permission bits; a new file gets `newFileMode` (the umask applies). On failure the previous
// file is left untouched and no temporary file remains. A failure before anything was written
// (the target's path could not be looked up or the temporary file not created) is of kind
// ErrorKind::Open; every failed system call's error carries its errno.
util::Result<void> WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t newFileMode);

inline constexpr size_t kNoSizeLimit = static_cast<size_t>(-1);

// The whole content of the regular file at `path` (links followed), at most `maxBytes` long.
// Never waits: a FIFO or device is refused without blocking in open or read, and the type and
// size are checked on the opened descriptor, so what is read is what was checked. A file that
// grows past the limit while it is read is refused too.
// Failure: "open <path>: <reason>", "read <path>: <reason>", "read <path>: is a directory",
// "read <path>: not a regular file" or "read <path>: file too large (limit 64 MiB)"; only the
// first is of kind ErrorKind::Open.
util::Result<std::string> ReadFile(const std::string& path, size_t maxBytes = kNoSizeLimit);

}  // namespace xos
