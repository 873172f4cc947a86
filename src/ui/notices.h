// What an action did, said in the main window as a short notice (toolkit/notice.h), from any
// thread: the notice is handed to the interface thread.
#pragma once

#include <memory>
#include <string>

#include "toolkit/toolkit.h"

namespace ui {

void ShowNotice(const std::weak_ptr<toolkit::Window>& window, std::string text,
                toolkit::NoticeKind kind = toolkit::NoticeKind::Info);

// An error dialog that says first, in a plain sentence, what did not happen ("The tunnel could
// not be started"), and under it the message of the failure itself. `inTurn`: after the dialogs
// already open (what nobody waits for, such as the start-up's reports). Interface thread.
void ShowFailure(const toolkit::WindowPtr& window, const std::string& plain, const std::string& detail,
                 bool inTurn = false);

}  // namespace ui
