#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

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
    if (::rename(target.c_str(), archived.c_str()) != 0) {
        int err = errno;
        auto cause = xos::PathError("rename", target + " " + archived, err);
        return std::unexpected(cause);
    }
    return {};
}

}  // namespace cloudflared
