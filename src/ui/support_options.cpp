/*
 * Builds the panel from one text, read once when the panel is made and shared by the label and the
 * copy button's callback.
 */
#include "ui/support_options.h"

#include "toolkit/toolkit.h"

namespace ui {

toolkit::WidgetPtr SupportOptions(const data::ApplicationOptions& app) {
    // Without settings the text is empty, and the button then copies an empty string.
    const std::string session = app.Config ? app.Config->SessionIDText() : std::string();
    auto title = toolkit::NewLabel("Session ID");
    title->SetBold(true);
    auto name = toolkit::NewLabel("Session ID: ");
    name->SetBold(true);
    // Weak, so the button's callback does not keep the window alive.
    std::weak_ptr<toolkit::Window> window = app.MainWindow;
    auto copy = toolkit::NewButtonWithIcon("", toolkit::Icon::Copy, [window, session] {
        if (auto w = window.lock()) {
            w->Clipboard().SetContent(session);
            w->ShowNotice("Session ID copied to the clipboard");
        }
    });
    copy->SetHint("Copy the session ID");
    return toolkit::NewVBox(
        {title, toolkit::NewSeparator(), toolkit::NewHBox({name, toolkit::NewLabel(session), copy})});
}

}  // namespace ui
