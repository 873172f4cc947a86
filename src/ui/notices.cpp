/*
 * Tells the user how an action went: a notice may come from any thread and is queued for the
 * interface thread, while a failure dialog is built on the spot.
 */
#include "ui/notices.h"

#include "toolkit/mainthread.h"

namespace ui {

void ShowNotice(const std::weak_ptr<toolkit::Window>& window, std::string text, toolkit::NoticeKind kind) {
    toolkit::RunOnMain([window, text = std::move(text), kind]() mutable {
        // The window is looked up when the task runs, so one closed or destroyed in between drops
        // the notice.
        if (auto shown = window.lock(); shown && !shown->Closed()) shown->ShowNotice(std::move(text), kind);
    });
}

void ShowFailure(const toolkit::WindowPtr& window, const std::string& plain, const std::string& detail, bool inTurn) {
    if (!window || window->Closed()) return;
    auto sentence = toolkit::NewLabel(plain);
    sentence->SetBold(true);
    auto message = toolkit::NewLabel(detail);
    message->SetColor(toolkit::theme::PlaceholderColor());
    auto dialog = toolkit::NewCustom("Error", "OK", toolkit::NewVBox({sentence, message}), window);
    if (inTurn) dialog->ShowInTurn();
    else dialog->Show();
}

}  // namespace ui
