/*
 * Turns start at login on or off by writing or deleting one desktop entry file. SetStartAtLogin
 * finds the entry's path and the running executable and hands both to SetAutostart; StartsAtLogin
 * looks at the same path. Nothing is kept in memory: the file's presence is the setting.
 */
#include "util/xos/autostart.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "util/xos/dir.h"
#include "util/xos/file.h"
#include "util/xos/user.h"

namespace xos {
namespace {

constexpr char kEntryName[] = "com.orvane.ztna.desktop";

// An Exec argument of a desktop entry: quoted, the characters reserved inside quotes escaped
// with a backslash that is itself escaped for the entry's string value, "%" doubled.
std::string quoteExec(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        // This adds two backslashes: reading the string value leaves one, which then escapes the
        // character inside the quotes. So /opt/a$b%c becomes "/opt/a\\$b%%c".
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::string AutostartDir(const char* xdgConfigHome, const std::string& userConfigDir) {
    // An empty value fails the '/' test as well and falls back like a null one.
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') return JoinPath(xdgConfigHome, "autostart");
    return JoinPath(userConfigDir, "autostart");
}

util::Result<std::string> AutostartFile() {
    auto config = Config();
    if (!config) return std::unexpected(config.error());
    return JoinPath(AutostartDir(std::getenv("XDG_CONFIG_HOME"), *config), kEntryName);
}

std::string AutostartEntry(const std::string& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orvane ZTNA\n"
           "Comment=Reach protected services through secure tunnels\n"
           "Exec=" +
           quoteExec(executable) +
           "\n"
           "Icon=com.orvane.ztna\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

util::Result<void> SetAutostart(const std::string& file, bool enabled, const std::string& executable) {
    if (!enabled) {
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) return std::unexpected(PathError("remove", file, errno));
        return {};
    }
    const std::string dir = std::filesystem::path(file).parent_path().string();
    // The directory must exist before the file can be written; 0700 applies only to directories
    // made here.
    if (auto made = MkdirAll(dir, 0700); !made) return std::unexpected(made.error());
    return WriteFileAtomic(file, AutostartEntry(executable), 0644);
}

bool AutostartEnabled(const std::string& file) {
    struct stat status {};
    // stat follows links, so a link to a regular file counts and a dangling one does not.
    return ::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool StartsAtLogin() {
    auto file = AutostartFile();
    // A failure to work out the path is reported as not enabled.
    return file && AutostartEnabled(*file);
}

util::Result<void> SetStartAtLogin(bool enabled) {
    auto file = AutostartFile();
    if (!file) return std::unexpected(file.error());
    std::error_code failed;
    std::string executable = std::filesystem::read_symlink("/proc/self/exe", failed).string();
    if (failed) return util::Fail("cannot find the running executable: " + failed.message());
    return SetAutostart(*file, enabled, executable);
}

}  // namespace xos
