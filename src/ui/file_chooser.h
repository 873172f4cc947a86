// Asking the user for a file path. With `zenity` on PATH its file selection runs as a child
// process watched by a thread of its own, so no frame waits for it; the answer is handed to
// the user-interface thread with toolkit::RunOnMain. Without it (or when it cannot start, or no
// thread can watch it, when it is ended), a small dialog with a path entry asks instead. PATH
// decides, so a test forces the dialog with a PATH that holds no `zenity`.
//
// Called on the user-interface thread; `onChosen` runs there, once, with the chosen path, and
// never when the user cancels. The watching thread ends with the child.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"

namespace ui {

enum class FileChoice {
    Save,  // a file to write: zenity confirms overwriting
    Open,  // a file to read
};

struct FileRequest {
    FileChoice Choice = FileChoice::Open;
    std::string Title;    // the dialog's title
    std::string Confirm;  // the dialog's confirm button ("Export", "Import")
};

// The first executable `zenity` among PATH's directories; empty when there is none.
std::string zenityOnPath();

// zenity's arguments for `request`.
std::vector<std::string> zenityArgs(const FileRequest& request);

void askForPath(const FileRequest& request, toolkit::WindowPtr parent, std::function<void(std::string)> onChosen);

}  // namespace ui
