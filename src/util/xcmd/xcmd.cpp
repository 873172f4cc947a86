#include "util/xcmd/xcmd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <system_error>
#include <thread>

namespace xcmd {

namespace {

#ifdef __APPLE__
constexpr const char* kOpener = "open";
#else
constexpr const char* kOpener = "xdg-open";

// A file URI for an absolute path. Everything but unreserved characters and "/" is
// percent-encoded, which also keeps quotes and brackets out of the bus message text.
std::string fileURI(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char ch : path) {
        if (std::isalnum(ch) || ch == '/' || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            uri += static_cast<char>(ch);
        } else {
            uri += '%';
            uri += hex[ch >> 4];
            uri += hex[ch & 15];
        }
    }
    return uri;
}

std::string absolute(const std::string& path) {
    std::error_code error;
    auto full = std::filesystem::absolute(path, error);
    return error ? path : full.lexically_normal().string();
}

std::string parentDirectory(const std::string& path) {
    auto parent = std::filesystem::path(absolute(path)).parent_path();
    return parent.empty() ? "/" : parent.string();
}
#endif

}  // namespace

util::Result<Process> OpenFile(const std::string& target) { return Start(kOpener, {target}); }

#ifdef __APPLE__

std::vector<std::string> ShowItemsArgs(const std::string&) { return {}; }

util::Result<void> SelectFile(const std::string& path) {
    auto started = Start("open", {"-R", path});
    if (!started) return std::unexpected(started.error());
    return {};
}

#else

std::vector<std::string> ShowItemsArgs(const std::string& path) {
    return {"call",
            "--session",
            "--dest",
            "org.freedesktop.FileManager1",
            "--object-path",
            "/org/freedesktop/FileManager1",
            "--method",
            "org.freedesktop.FileManager1.ShowItems",
            "['" + fileURI(path) + "']",
            ""};
}

util::Result<void> SelectFile(const std::string& path) {
    const std::string full = absolute(path);
    const std::string parent = parentDirectory(full);
    // gdbus prints the (empty) reply on standard output; it is of no interest.
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto shown = Start("gdbus", ShowItemsArgs(full), {null, -1});
    if (null >= 0) ::close(null);
    if (!shown) {
        auto opened = OpenFile(parent);
        if (!opened) return std::unexpected(opened.error());
        return {};
    }
    // Whether the file manager answered is known only when gdbus ends. Detached: gdbus ends
    // on its own (the bus call times out), which ends the thread; the caller does not wait,
    // and an exit under way need not either (the fallback is then lost).
    try {
        std::thread([shown = *shown, parent] {
            if (shown.WaitForever() != 0) (void)OpenFile(parent);
        }).detach();
    } catch (const std::system_error&) {
        // The reveal is under way; only the fallback is lost.
    }
    return {};
}

#endif

}  // namespace xcmd
