#include "util/xos/dir.h"

#include <cstdlib>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace xos {
namespace {

// The lexical parent of a cleaned path: "a/b" -> "a", "/a" -> "/", "a" -> ".".
std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

std::string JoinPath(std::string_view first, std::string_view second) {
    std::string joined;
    if (first.empty()) {
        joined = second;
    } else if (second.empty()) {
        joined = first;
    } else {
        joined = std::string(first) + "/" + std::string(second);
    }
    if (joined.empty()) return "";

    // Clean: drop empty and "." elements, resolve ".." lexically.
    bool rooted = joined[0] == '/';
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= joined.size()) {
        size_t end = joined.find('/', pos);
        if (end == std::string::npos) end = joined.size();
        std::string element = joined.substr(pos, end - pos);
        pos = end + 1;
        if (element.empty() || element == ".") continue;
        if (element == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(element);
            }
            continue;
        }
        parts.push_back(std::move(element));
    }
    std::string cleaned = rooted ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) cleaned += '/';
        cleaned += parts[i];
    }
    if (cleaned.empty()) cleaned = ".";
    return cleaned;
}

util::Error PathError(std::string_view op, std::string_view path, int errnum, util::ErrorKind kind) {
    std::string context(op);
    context += ' ';
    context += path;
    return util::FromErrno(context, errnum, kind);
}

util::Result<void> MkdirAll(const std::string& path, mode_t mode) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty()) return std::unexpected(PathError("mkdir", path, ENOENT));
    struct stat st {};
    if (stat(p.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return std::unexpected(PathError("mkdir", p, ENOTDIR));
    }
    // The parents first; a non-directory in the way is named in the error.
    auto slash = p.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        if (auto parent = MkdirAll(p.substr(0, slash), mode); !parent) return parent;
    }
    if (mkdir(p.c_str(), mode) == 0) return {};
    int err = errno;
    if (err == EEXIST && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(PathError("mkdir", p, err));
}

util::Result<void> MakeHeirs(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return {};
    if (errno != ENOENT) return std::unexpected(PathError("stat", path, errno));

    std::string ancestor = JoinPath(path, "");
    for (;;) {
        std::string parent = parentOf(ancestor);
        if (parent == ancestor) break;  // "/" or "."; both exist in practice
        ancestor = parent;
        if (stat(ancestor.c_str(), &st) == 0) break;
        if (errno != ENOENT) return std::unexpected(PathError("stat", ancestor, errno));
    }
    if (stat(ancestor.c_str(), &st) != 0) return std::unexpected(PathError("stat", ancestor, errno));
    return MkdirAll(path, st.st_mode & 07777);
}

util::Result<void> MakePrivateDir(const std::string& given) {
    constexpr mode_t kPrivate = 0700;
    // A trailing slash would make the system follow a link in the last place.
    std::string path = given;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return std::unexpected(PathError("lstat", path, errno));
        std::string parent = parentOf(JoinPath(path, ""));
        if (auto made = MakeHeirs(parent); !made) return made;
        // The umask may take bits away, never add any: 0700 or less from the start.
        if (mkdir(path.c_str(), kPrivate) == 0) return {};
        if (errno != EEXIST) return std::unexpected(PathError("mkdir", path, errno));
        // Made by someone else meanwhile: treated as an existing one below.
    }
    // Checked and changed on one descriptor, so a link put in its place is never followed.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return {};
        return std::unexpected(PathError("open", path, err));
    }
    util::Result<void> result;
    if (fstat(fd, &st) != 0) {
        result = std::unexpected(PathError("stat", path, errno));
    } else if (st.st_uid == geteuid() && (st.st_mode & 07777) != kPrivate && fchmod(fd, kPrivate) != 0) {
        result = std::unexpected(PathError("chmod", path, errno));
    }
    close(fd);
    return result;
}

std::string TempDir() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace xos
