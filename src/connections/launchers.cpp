#include "connections/launchers.h"

#include "util/xos/dir.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "util/xcmd/spawn.h"
#include "util/xcmd/xcmd.h"

namespace connections {

namespace {

std::string causeText(const std::string& operation, const std::string& path, int error) {
    return operation + " " + path + ": " + std::strerror(error);
}

std::string joinPath(const std::string& directory, const std::string& file) {
    return (std::filesystem::path(directory) / file).lexically_normal().string();
}

// Makes the directory (and its parents) when it does not exist.
util::Result<void> ensureDirectory(const std::string& directory, const char* makeError, const char* statError) {
    struct stat info {};
    if (::stat(directory.c_str(), &info) == 0) return {};
    if (errno != ENOENT) return util::Fail(statError + causeText("stat", directory, errno));
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) return util::Fail(makeError + ("mkdir " + directory + ": " + error.message()));
    return {};
}

// The files this process wrote, each known by its device and inode as well as its name. A
// descriptor kept open holds the inode, so a file put in place of a removed one cannot come
// by the same number; past kMaxHeld files the numbers alone must do.
struct WrittenFiles {
    static constexpr size_t kMaxHeld = 128;
    struct File {
        std::string path;
        dev_t device;
        ino_t inode;
        int held;  // -1 when none
    };
    std::mutex mutex;
    std::vector<File> files;
    size_t heldCount = 0;
};

// Never destroyed: a launch on another thread may still record its file while the process exits.
WrittenFiles& writtenFiles() {
    static WrittenFiles* value = new WrittenFiles();
    return *value;
}

// Writes `content` whole into a new file "<directory>/<name>-XXXXXX<extension>" and returns
// its path. The temporary directory is shared: a fixed name could already be someone else's
// file, or a link planted there to a file of this user's. The six random characters and the
// exclusive creation (mode 0600) make the file this call's own, never one found in place.
util::Result<std::string> writeNewFile(const std::string& directory, const std::string& name,
                                       const std::string& extension, const std::string& content) {
    const std::string pattern = joinPath(directory, name + "-XXXXXX" + extension);
    std::string path = pattern;
    int fd = ::mkostemps(path.data(), static_cast<int>(extension.size()), O_CLOEXEC);
    if (fd < 0) return util::Fail(causeText("open", pattern, errno));
    auto fail = [&](const char* operation, int error) -> util::Result<std::string> {
        ::close(fd);
        ::unlink(path.c_str());
        return util::Fail(causeText(operation, path, error));
    };
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("write", errno);
        done += static_cast<size_t>(n);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail("stat", errno);
    WrittenFiles& written = writtenFiles();
    std::lock_guard lock(written.mutex);
    const int held = written.heldCount < WrittenFiles::kMaxHeld ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(path.c_str());
        if (held >= 0) ::close(held);
        return util::Fail(causeText("close", path, error));
    }
    if (held >= 0) ++written.heldCount;
    written.files.push_back({path, info.st_dev, info.st_ino, held});
    return path;
}

void notify(const config::Config& settings, const Desktop& desktop, const std::string& title, const std::string& body) {
    if (settings.GetEnableNotifications() && desktop.Notify) desktop.Notify(title, body);
}

bool hasControlCharacter(const std::string& value) {
    for (unsigned char ch : value) {
        if (ch < 0x20 || ch == 0x7f) return true;
    }
    return false;
}

// Inside double quotes the script interpreter takes & | < > ^ literally; a quote is doubled
// so that the quoted state never ends, and % is doubled against variable expansion.
std::string quoted(const std::string& value) {
    std::string out = "\"";
    for (char ch : value) {
        if (ch == '"' || ch == '%') out += ch;
        out += ch;
    }
    return out + "\"";
}

// Plain addresses and system numbers stay as they are; anything else is quoted.
std::string argument(const std::string& value) {
    for (unsigned char ch : value) {
        if (!std::isalnum(ch) && ch != '.' && ch != ':' && ch != '-' && ch != '_') return quoted(value);
    }
    return value;
}

// Reads both pipes to their end.
void drain(int outFd, int errFd, std::string& out, std::string& err) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    char buffer[8192];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            } else {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            }
        }
    }
    for (auto& p : fds) {
        if (p.fd >= 0) ::close(p.fd);
    }
}

util::Error runFailure(const std::string& cause) { return util::Error{"error running command; " + cause}; }

// Runs `work` on a thread of its own; when no thread can be had it runs here, so the
// launch still completes (only later). Detached: the work waits for a client application,
// which runs as long as the user works in it and outlives the client; the application's end
// ends the thread, or the process end does. The work owns everything it uses.
template <class Work>
void inBackground(Work work) {
    try {
        std::thread(work).detach();
    } catch (const std::system_error&) {
        work();
    }
}

}  // namespace

std::string TempDirectory() { return xos::TempDir(); }

void RemoveLauncherFiles(const xlog::Logger& logger) {
    std::vector<WrittenFiles::File> files;
    {
        WrittenFiles& written = writtenFiles();
        std::lock_guard lock(written.mutex);
        files.swap(written.files);
        written.heldCount = 0;
    }
    for (const auto& file : files) {
        // lstat: a link put in the file's place is not followed, and unlink never follows one.
        struct stat info {};
        const bool present = ::lstat(file.path.c_str(), &info) == 0;  // else removed already
        if (present && (!S_ISREG(info.st_mode) || info.st_dev != file.device || info.st_ino != file.inode)) {
            logger.Debug("launcher file left in place, it is no longer the one written: " + file.path);
        } else if (present && ::unlink(file.path.c_str()) != 0 && errno != ENOENT) {
            logger.Debug("launcher file not removed: " + causeText("unlink", file.path, errno));
        } else if (present) {
            logger.Debug("removed launcher file: " + file.path);
        }
        if (file.held >= 0) ::close(file.held);
    }
}

std::string DisplayName(const Connection& connection) { return connection.Name.empty() ? "unnamed" : connection.Name; }

std::string SafeFileName(const std::string& displayName) {
    std::string name = displayName;
    for (char& ch : name) {
        if (ch == '/' || ch == '\0') ch = '_';
    }
    for (char& ch : name) {
        if (ch != '.') break;
        ch = '_';
    }
    return name;
}

util::Result<void> RunRDP(const Connection& connection, const config::Config& settings, const xlog::Logger& logger,
                          const Desktop& desktop) {
    const std::string name = DisplayName(connection);
    const std::string directory = TempDirectory();

    if (auto made = ensureDirectory(directory, "error making temp directory; ", "error reading stats on directory; ");
        !made) {
        return made;
    }

    const std::string content = "full address:s:" + connection.IP + ":" + connection.Port;
    logger.Debug("writing rdp file: " + content);
    auto written = writeNewFile(directory, SafeFileName(name), ".rdp", content);
    if (!written) return util::Wrap("error writing RDP file; ", written.error());
    const std::string& path = *written;
    logger.Debug("rdp file path: " + path);

    logger.Debug("running rdp from file: " + path);
    notify(settings, desktop, "Starting RDP Client", "Connection: " + name);
    if (auto opened = xcmd::OpenFile(path); !opened) logger.Error(opened.error().message);
    return {};
}

void CopySSH(const Connection& connection, const config::Config& settings, const xlog::Logger&,
             const Desktop& desktop) {
    const std::string command = "ssh -p " + connection.Port + " " + connection.IP;
    if (desktop.CopyToClipboard) desktop.CopyToClipboard(command);
    notify(settings, desktop, "Copied SSH Info", command);
}

util::Result<std::string> SapGuiScript(const std::string& program, const std::string& ip, const std::string& systemID,
                                       const std::string& sncName) {
    if (hasControlCharacter(program)) return util::Fail("control character in the SAP GUI path");
    if (hasControlCharacter(ip)) return util::Fail("control character in the address");
    if (hasControlCharacter(systemID)) return util::Fail("control character in the system number");
    if (hasControlCharacter(sncName)) return util::Fail("control character in the SNC name");
    return quoted(program) + " " + argument(ip) + " " + argument(systemID) + " SNC_PARTNERNAME=" + quoted(sncName);
}

util::Result<void> sapguiSSO(const Connection& connection, const std::string& displayName, const std::string& program,
                             const config::Config& settings, const xlog::Logger& logger, const Desktop& desktop) {
    const std::string directory = TempDirectory();

    if (auto made =
            ensureDirectory(directory, "error making temp directory; ", "error reading stats on temp directory; ");
        !made) {
        return made;
    }

    auto script = SapGuiScript(program, connection.IP, connection.SapGui.SystemID, connection.SapGui.SNCName);
    if (!script) return util::Wrap("error writing bat file; ", script.error());
    // Logged without the program path: from the address on.
    logger.Debug("writing bat file: " + script->substr(quoted(program).size() + 1));
    auto written = writeNewFile(directory, SafeFileName(displayName), ".bat", *script);
    if (!written) return util::Wrap("error writing bat file; ", written.error());
    const std::string& path = *written;
    logger.Debug("bat file path: " + path);

    logger.Debug("running bat from file: " + path);
    notify(settings, desktop, "Starting SAPGUI Client", "Connection: " + displayName);
    if (auto opened = xcmd::OpenFile(path); !opened) logger.Error(opened.error().message);
    return {};
}

util::Result<void> RunSAPGUI(const Connection& connection, const std::string& program, const config::Config& settings,
                             const xlog::Logger& logger, const Desktop& desktop, LaunchFailed failed) {
    if (!connection.SapGui.SNCName.empty()) {
        return sapguiSSO(connection, DisplayName(connection), program, settings, logger, desktop);
    }
    logger.Debug("running sapgui with command: " + program + " " + connection.IP + " " + connection.SapGui.SystemID);
    notify(settings, desktop, "Starting SAPGUI Client", "Connection: " + DisplayName(connection));

    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return util::Fail("error running command; " + std::string(std::strerror(errno)));
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        int error = errno;
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return util::Fail("error running command; " + std::string(std::strerror(error)));
    }
    auto started = xcmd::Start(program, {connection.IP, connection.SapGui.SystemID}, {outPipe[1], errPipe[1]});
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (!started) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return util::Wrap("error running command; ", started.error());
    }

    // SAP GUI runs as long as the user works in it; the caller (the interface) must not wait.
    inBackground([process = *started, outFd = outPipe[0], errFd = errPipe[0], logger, failed] {
        std::string out, err;
        drain(outFd, errFd, out, err);
        std::string failure = xcmd::DescribeFailure(process.WaitForever());
        if (!failure.empty()) {
            if (failed) failed(runFailure(failure));
            return;
        }
        logger.Debug("out: " + out + " err: " + err);
    });
    return {};
}

util::Result<void> RunSAPERION(const Connection& connection, const std::string& program, const config::Config& settings,
                               const Desktop& desktop, LaunchFailed failed) {
    notify(settings, desktop, "Starting Saperion Client", "Connection: " + connection.Name);

    // Its output is not wanted.
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return util::Fail("error running command; " + causeText("open", "/dev/null", errno));
    auto started = xcmd::Start(program, {"/Client:Orvane", "/CurrentUser:Index"}, {null, null});
    ::close(null);
    if (!started) return util::Wrap("error running command; ", started.error());

    inBackground([process = *started, failed] {
        std::string failure = xcmd::DescribeFailure(process.WaitForever());
        if (!failure.empty() && failed) failed(runFailure(failure));
    });
    return {};
}

}  // namespace connections
