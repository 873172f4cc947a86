#include "ui/file_chooser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "util/xcmd/spawn.h"
#include "util/xlog/logger.h"

namespace ui {
namespace {

void askWithEntry(const FileRequest& request, const toolkit::WindowPtr& parent,
                  std::function<void(std::string)> onChosen) {
    auto entry = toolkit::NewEntry();
    entry->SetPlaceHolder("Path of the file");
    toolkit::ShowCustomConfirm(
        request.Title, request.Confirm, "Cancel", entry,
        [entry, onChosen = std::move(onChosen)](bool confirmed) {
            if (confirmed && !entry->Text().empty()) onChosen(entry->Text());
        },
        parent);
}

// Reads the child's answer to its end, then waits for the child: a path only from a selection
// that ended well.
void watchZenity(int answer, const xcmd::Process& child, const std::function<void(std::string)>& onChosen) {
    std::string path;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(answer, buffer, sizeof buffer);
        if (got > 0) {
            path.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(answer);
    const int status = child.WaitForever();
    // Exit status 1 is the user's "Cancel".
    if (status != 0) {
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 1))
            xlog::Default().Error("error choosing a file: zenity: " + xcmd::DescribeFailure(status));
        return;
    }
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    if (path.empty()) return;
    toolkit::RunOnMain([onChosen, path = std::move(path)] { onChosen(path); });
}

}  // namespace

std::string zenityOnPath() {
    const char* value = std::getenv("PATH");
    std::string_view rest = value ? value : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty()) continue;  // the working directory is no place to run programs from
        std::string candidate = std::string(dir) + "/zenity";
        struct stat status {};
        if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

std::vector<std::string> zenityArgs(const FileRequest& request) {
    std::vector<std::string> args = {"--file-selection", "--title=" + request.Title};
    if (request.Choice == FileChoice::Save) {
        args.emplace_back("--save");
        args.emplace_back("--confirm-overwrite");
    }
    return args;
}

void askForPath(const FileRequest& request, toolkit::WindowPtr parent, std::function<void(std::string)> onChosen) {
    const std::string zenity = zenityOnPath();
    if (zenity.empty()) return askWithEntry(request, parent, std::move(onChosen));

    int answer[2];
    if (::pipe2(answer, O_CLOEXEC) != 0) return askWithEntry(request, parent, std::move(onChosen));
    auto child = xcmd::Start(zenity, zenityArgs(request), {.Out = answer[1], .Err = -1});
    ::close(answer[1]);
    if (!child) {
        ::close(answer[0]);
        xlog::Default().Error("error choosing a file: " + child.error().message);
        return askWithEntry(request, parent, std::move(onChosen));
    }
    try {
        // Detached: the selection waits on the user for as long as they like, and an exit under
        // way must not wait for it. The thread owns what it uses and ends with the child.
        std::thread(watchZenity, answer[0], *child, onChosen).detach();
    } catch (const std::system_error& e) {
        xlog::Default().Error(std::string("error choosing a file: no thread to watch zenity: ") + e.what());
        ::close(answer[0]);
        (void)child->Kill();
        askWithEntry(request, parent, std::move(onChosen));
    }
}

}  // namespace ui
