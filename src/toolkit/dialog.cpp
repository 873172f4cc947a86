/*
 * Ties two buttons, a response callback and a parent window into one modal dialog. The New
 * functions all end in the Dialog constructor, and the Show functions build a dialog that way and
 * show it. Showing wires the buttons and hands the window a shared pointer; the buttons, Hide and
 * Escape all end in close(), which takes the dialog out of the window before telling anyone. The
 * window is held weakly, so each use locks it first and copes with its absence.
 */
#include "toolkit/dialog.h"

#include "toolkit/label.h"
#include "toolkit/mainthread.h"
#include "toolkit/theme.h"
#include "toolkit/window.h"

namespace toolkit {

Dialog::Dialog(std::string title, WidgetPtr content, std::string dismissText, std::string confirmText,
               std::function<void(bool)> callback, std::shared_ptr<Window> parent)
    : title_(std::move(title)), content_(std::move(content)), callback_(std::move(callback)), parent_(parent) {
    // The buttons hold the dialog weakly: a dialog nobody shows or keeps is freed.
    dismiss_ = NewButton(std::move(dismissText), nullptr);
    // An empty confirm text makes a one-button dialog: confirm_ stays null, which show() and
    // SetConfirmText test for.
    if (!confirmText.empty()) {
        confirm_ = NewButton(std::move(confirmText), nullptr);
        confirm_->SetImportance(Importance::High);
    }
}

// While the dialog waits in the window's queue shown_ is still false, so Visible() reports false
// and Hide() does nothing.
void Dialog::ShowInTurn() {
    auto parent = parent_.lock();
    if (!parent || parent->Closed()) return;
    if (parent->Dialogs().empty()) return show(false);
    parent->waitForTurn(shared_from_this());
}

void Dialog::Show() { show(true); }

// The handlers are set here because weak_from_this() gives an empty pointer inside the
// constructor, before a shared_ptr owns the dialog. With the window gone or closed it returns with
// nothing changed, and the callback does not run.
void Dialog::show(bool raise) {
    auto parent = parent_.lock();
    if (!parent || parent->Closed()) return;
    // The dialog owns its buttons, so a shared pointer captured in their handlers would form a
    // cycle that keeps it alive.
    std::weak_ptr<Dialog> weak = weak_from_this();
    dismiss_->OnTapped = [weak] {
        if (auto self = weak.lock()) self->close(false);
    };
    if (confirm_) {
        confirm_->OnTapped = [weak] {
            if (auto self = weak.lock()) self->close(true);
        };
    }
    shown_ = true;
    parent->showDialog(shared_from_this(), raise);
}

void Dialog::Hide() { close(false); }

void Dialog::Escape() { close(escapeAnswers_ ? std::optional<bool>(false) : std::nullopt); }

// The shown_ test gives at most one answer per showing. The flag is cleared before the callbacks
// run, so a Hide() from inside one returns at once.
void Dialog::close(std::optional<bool> response) {
    if (!shown_) return;
    shown_ = false;
    // removeDialog may drop the last other reference, and the members are still used after it.
    auto keep = shared_from_this();
    if (auto parent = parent_.lock()) parent->removeDialog(this);
    // `response` is tested for holding an answer, not for its value: optional(false) calls
    // callback_(false), while nullopt skips to onClosed_.
    if (callback_ && response) callback_(*response);
    if (onClosed_) onClosed_();
}

void Dialog::Resize(Size units) {
    preferred_ = units;
    RequestRedraw();
}

void Dialog::SetOnClosed(std::function<void()> onClosed) { onClosed_ = std::move(onClosed); }

void Dialog::SetDismissText(std::string text) { dismiss_->SetText(std::move(text)); }

void Dialog::SetConfirmText(std::string text) {
    if (confirm_) confirm_->SetText(std::move(text));
}

namespace {
WidgetPtr messageLabel(std::string message) { return NewLabel(std::move(message)); }
}  // namespace

DialogPtr NewInformation(std::string title, std::string message, std::shared_ptr<Window> parent) {
    return std::make_shared<Dialog>(std::move(title), messageLabel(std::move(message)), "OK", "", nullptr,
                                    std::move(parent));
}

void ShowInformation(std::string title, std::string message, std::shared_ptr<Window> parent) {
    NewInformation(std::move(title), std::move(message), std::move(parent))->Show();
}

DialogPtr NewError(std::string message, std::shared_ptr<Window> parent) {
    return std::make_shared<Dialog>("Error", messageLabel(std::move(message)), "OK", "", nullptr, std::move(parent));
}

void ShowError(std::string message, std::shared_ptr<Window> parent) {
    NewError(std::move(message), std::move(parent))->Show();
}

DialogPtr NewConfirm(std::string title, std::string message, std::function<void(bool)> callback,
                     std::shared_ptr<Window> parent) {
    return std::make_shared<Dialog>(std::move(title), messageLabel(std::move(message)), "No", "Yes",
                                    std::move(callback), std::move(parent));
}

void ShowConfirm(std::string title, std::string message, std::function<void(bool)> callback,
                 std::shared_ptr<Window> parent) {
    NewConfirm(std::move(title), std::move(message), std::move(callback), std::move(parent))->Show();
}

DialogPtr NewCustomConfirm(std::string title, std::string confirm, std::string dismiss, WidgetPtr content,
                           std::function<void(bool)> callback, std::shared_ptr<Window> parent) {
    // The constructor takes the dismiss text first, this function the confirm text. Both are
    // strings, so a mix-up would compile and swap the answers.
    return std::make_shared<Dialog>(std::move(title), std::move(content), std::move(dismiss), std::move(confirm),
                                    std::move(callback), std::move(parent));
}

void ShowCustomConfirm(std::string title, std::string confirm, std::string dismiss, WidgetPtr content,
                       std::function<void(bool)> callback, std::shared_ptr<Window> parent) {
    NewCustomConfirm(std::move(title), std::move(confirm), std::move(dismiss), std::move(content), std::move(callback),
                     std::move(parent))
        ->Show();
}

DialogPtr NewCustom(std::string title, std::string dismiss, WidgetPtr content, std::shared_ptr<Window> parent) {
    return std::make_shared<Dialog>(std::move(title), std::move(content), std::move(dismiss), "", nullptr,
                                    std::move(parent));
}

void ShowCustom(std::string title, std::string dismiss, WidgetPtr content, std::shared_ptr<Window> parent) {
    NewCustom(std::move(title), std::move(dismiss), std::move(content), std::move(parent))->Show();
}

}  // namespace toolkit
