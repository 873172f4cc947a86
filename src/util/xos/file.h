// Writing whole files.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "util/error.h"

namespace xos {

// Replaces the file at `path` with `bytes` atomically: the bytes go to a temporary file in
// the same directory, are flushed to disk, and the temporary file is renamed over the target.
// A symbolic link at `path` is followed and its target replaced. An existing target keeps its
// permission bits; a new file gets `newFileMode` (the umask applies). On failure the previous
// file is left untouched and no temporary file remains.
util::Result<void> WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t newFileMode);

// The whole content of the file at `path`. Failure: "open <path>: <reason>" or "read <path>: <reason>".
util::Result<std::string> ReadFile(const std::string& path);

}  // namespace xos
