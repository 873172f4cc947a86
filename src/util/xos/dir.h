// Paths and directories.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "util/error.h"

namespace xos {

// Joins two path elements and cleans the result lexically ("a/" + "b" -> "a/b",
// "./x" -> "x", "a/../b" -> "b"); an empty first element yields the cleaned second one.
std::string JoinPath(std::string_view first, std::string_view second);

// The error of a failed system call on a path: "<op> <path>: <reason>", reason in lower case
// ("stat /x: no such file or directory"), carrying `errnum` and `kind`.
util::Error PathError(std::string_view op, std::string_view path, int errnum,
                      util::ErrorKind kind = util::ErrorKind::Other);

// Makes `path` and every missing ancestor with the given permission bits (the process's
// umask applies). An existing directory is success; an existing non-directory is an error.
util::Result<void> MkdirAll(const std::string& path, mode_t mode);

// Makes `path` and every missing ancestor with the permission bits of its nearest existing
// ancestor. An existing path, or a status read that fails for another reason than "does not
// exist", ends it at once with that result.
util::Result<void> MakeHeirs(const std::string& path);

// Makes `path` a directory for this user alone: missing ancestors as MakeHeirs makes them, the
// directory itself 0700. An existing directory owned by this user is tightened to 0700; one that
// is a symbolic link or owned by someone else is left as it is (success). An existing
// non-directory is an error, as is a failed mkdir or chmod.
util::Result<void> MakePrivateDir(const std::string& path);

// The directory for temporary files: TMPDIR when set and not empty, else "/tmp".
std::string TempDir();

}  // namespace xos
