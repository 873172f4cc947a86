#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "cloudflared/temp_file.h"
#include "cloudflared/update.h"
#include "util/xos/dir.h"

namespace cloudflared {

namespace {

// The names in `dir` that begin with `prefix`. Listing the directory (rather than matching a
// file-name pattern) keeps pattern characters in the directory's own path from matching
// anything else.
std::vector<std::string> namesWithPrefix(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> names;
    DIR* handle = opendir(dir.c_str());
    if (handle == nullptr) return names;
    while (dirent* entry = readdir(handle)) {
        std::string_view name = entry->d_name;
        if (name.starts_with(prefix)) names.emplace_back(name);
    }
    closedir(handle);
    return names;
}

// Copies `from` to the new file `to` with the same permission bits, for where no hard link
// can be made (a file system without them, a file the user may not link). A link at either
// name is not followed; a partial copy is removed.
util::Result<void> copyFile(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return std::unexpected(xos::PathError("open", from, errno));
    std::unique_ptr<int, void (*)(int*)> closeIn(&in, [](int* f) { ::close(*f); });
    struct stat st;
    if (::fstat(in, &st) != 0) return std::unexpected(xos::PathError("stat", from, errno));
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) return std::unexpected(xos::PathError("open", to, errno));
    auto fail = [&](util::Error error) -> util::Result<void> {
        ::close(out);
        ::unlink(to.c_str());
        return std::unexpected(std::move(error));
    };
    if (::fchmod(out, st.st_mode & 0777) != 0) return fail(xos::PathError("chmod", to, errno));
    if (auto copied = CopyAll(in, out, from, to); !copied) return fail(copied.error());
    if (::close(out) != 0) {
        int err = errno;
        ::unlink(to.c_str());
        return std::unexpected(xos::PathError("close", to, err));
    }
    return {};
}

}  // namespace

util::Result<void> archiveFile(const std::string& target) {
    std::filesystem::path path(target);
    std::string dir = path.parent_path().empty() ? "." : path.parent_path().string();
    std::string prefix = path.filename().string() + ".archive";
    for (const auto& name : namesWithPrefix(dir, prefix)) {
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::path(dir) / name, ignored);
    }

    std::string archived = target + ".archive";
    while (true) {
        struct stat st;
        if (::stat(archived.c_str(), &st) == 0) {
            archived += ".archive";
            continue;
        }
        if (errno == ENOENT) break;
        return std::unexpected(xos::PathError("stat", archived, errno));
    }
    // The target is never moved away: the new program is renamed over it afterwards, so the
    // path holds a whole program at every instant, also when the install is killed.
    if (::link(target.c_str(), archived.c_str()) == 0) return {};
    int err = errno;
    if (err == ENOENT) return std::unexpected(xos::PathError("link", target + " " + archived, err));
    return copyFile(target, archived);
}

}  // namespace cloudflared
