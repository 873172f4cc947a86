#include "util/xos/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string_view>

#include "util/xos/dir.h"

namespace xos {

namespace {

// Takes one or more characters of `accepted` off the front of `text`, at most `most`.
template <class Accepted>
bool takeRun(std::string_view& text, Accepted accepted, size_t most) {
    size_t n = 0;
    while (n < text.size() && n < most && accepted(static_cast<unsigned char>(text[n]))) ++n;
    if (n == 0) return false;
    text.remove_prefix(n);
    return true;
}

bool takeText(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

// ASCII only, whatever the locale: the names are made by printf and mkstemp.
bool isDigit(unsigned char ch) { return ch >= '0' && ch <= '9'; }
bool isHexDigit(unsigned char ch) { return isDigit(ch) || (ch >= 'a' && ch <= 'f'); }
bool isAlnum(unsigned char ch) { return isDigit(ch) || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

bool matches(LeftoverKind kind, std::string_view name, std::string_view entry) {
    switch (kind) {
        case LeftoverKind::Save:
            // "." name ".tmp." pid "." counter "." 64-bit random in hex
            return takeText(entry, ".") && takeText(entry, name) && takeText(entry, ".tmp.") &&
                   takeRun(entry, isDigit, 10) && takeText(entry, ".") && takeRun(entry, isDigit, 10) &&
                   takeText(entry, ".") && takeRun(entry, isHexDigit, 16) && entry.empty();
        case LeftoverKind::Install:
            // mkstemp's six characters
            return takeText(entry, name) && takeText(entry, ".new-") && entry.size() == 6 &&
                   takeRun(entry, isAlnum, 6) && entry.empty();
        case LeftoverKind::Download:
            // a 32-bit random number in decimal
            return takeText(entry, name) && takeRun(entry, isDigit, 10) && entry.empty();
    }
    return false;
}

bool olderThan(const struct stat& st, std::chrono::seconds age) {
    return st.st_mtime < std::time(nullptr) - static_cast<std::time_t>(age.count());
}

void sweep(const Leftovers& place, std::chrono::seconds minAge, Swept& swept) {
    int fd = ::open(place.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) swept.errors.push_back(PathError("open", place.dir, errno));
        return;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        swept.errors.push_back(PathError("open", place.dir, errno));
        ::close(fd);
        return;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        if (matches(place.kind, place.name, entry->d_name)) names.emplace_back(entry->d_name);
    }
    // Removed by name within the directory opened: in a shared directory with the sticky bit
    // (the temporary directory) nobody else can replace a file of this user's between the
    // look and the removal, and removing a name never follows a link.
    for (const auto& name : names) {
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || !olderThan(st, minAge)) continue;
        std::string path = JoinPath(place.dir, name);
        if (::unlinkat(fd, name.c_str(), 0) != 0) {
            if (errno != ENOENT) swept.errors.push_back(PathError("remove", path, errno));
            continue;
        }
        swept.removed.push_back(std::move(path));
    }
    ::closedir(dir);
}

}  // namespace

Swept RemoveLeftovers(const std::vector<Leftovers>& places, std::chrono::seconds minAge) {
    Swept swept;
    for (const auto& place : places) sweep(place, minAge, swept);
    return swept;
}

}  // namespace xos
