// Dialogs: modal overlays inside their parent window. While one is shown, everything under it
// is dimmed and ignores the mouse and the keyboard; dialogs stack, the newest on top.
// Lifecycle: built (not shown) -> Show -> shown until a button, Escape or Hide closes it;
// closing runs the response callback (confirm dialogs: true only for the confirm button),
// then OnClosed. Escape answers as the dismiss button does, unless the dismiss button is a
// choice of its own (SetEscapeWithoutAnswer): then Escape only closes. A closed dialog may be
// shown again.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "toolkit/button.h"
#include "toolkit/widget.h"

namespace toolkit {

class Window;

class Dialog : public std::enable_shared_from_this<Dialog> {
public:
    Dialog(std::string title, WidgetPtr content, std::string dismissText, std::string confirmText,
           std::function<void(bool)> callback, std::shared_ptr<Window> parent);

    void Show();
    // Shows the dialog once no other dialog of its window is open: at once, or when the last
    // open one closes, in the order asked. For what nobody waits for (an update offer, a note
    // at the first start): such dialogs come one at a time instead of stacking.
    void ShowInTurn();
    // Closes the dialog as if dismissed (the callback gets false).
    void Hide();
    // The Escape key: Hide, or a close without an answer after SetEscapeWithoutAnswer.
    void Escape();
    // For a dismiss button that makes a choice (e.g. "Skip"), which Escape must not make.
    void SetEscapeWithoutAnswer() { escapeAnswers_ = false; }
    bool Visible() const { return shown_; }
    // Preferred size in window units (at least the content's minimum size).
    void Resize(Size units);
    void SetOnClosed(std::function<void()> onClosed);
    void SetDismissText(std::string text);
    void SetConfirmText(std::string text);

    const std::string& Title() const { return title_; }
    const WidgetPtr& Content() const { return content_; }
    const std::shared_ptr<Button>& DismissButton() const { return dismiss_; }
    const std::shared_ptr<Button>& ConfirmButton() const { return confirm_; }  // null without one
    Size PreferredSize() const { return preferred_; }

private:
    // `raise`: a window hidden away comes up for it (a question asked now, not a report in turn).
    void show(bool raise);
    // Runs the callback with the response, when there is one.
    void close(std::optional<bool> response);

    std::string title_;
    WidgetPtr content_;
    std::shared_ptr<Button> dismiss_;
    std::shared_ptr<Button> confirm_;
    std::function<void(bool)> callback_;
    std::function<void()> onClosed_;
    std::weak_ptr<Window> parent_;
    Size preferred_{};
    bool shown_ = false;
    bool escapeAnswers_ = true;
};

using DialogPtr = std::shared_ptr<Dialog>;

// A message with an "OK" button.
DialogPtr NewInformation(std::string title, std::string message, std::shared_ptr<Window> parent);
void ShowInformation(std::string title, std::string message, std::shared_ptr<Window> parent);
// An error message titled "Error" with an "OK" button.
DialogPtr NewError(std::string message, std::shared_ptr<Window> parent);
void ShowError(std::string message, std::shared_ptr<Window> parent);
// A question with "Yes" and "No"; the callback gets true for "Yes".
DialogPtr NewConfirm(std::string title, std::string message, std::function<void(bool)> callback,
                     std::shared_ptr<Window> parent);
void ShowConfirm(std::string title, std::string message, std::function<void(bool)> callback,
                 std::shared_ptr<Window> parent);
// Custom content with custom confirm and dismiss texts.
DialogPtr NewCustomConfirm(std::string title, std::string confirm, std::string dismiss, WidgetPtr content,
                           std::function<void(bool)> callback, std::shared_ptr<Window> parent);
void ShowCustomConfirm(std::string title, std::string confirm, std::string dismiss, WidgetPtr content,
                       std::function<void(bool)> callback, std::shared_ptr<Window> parent);
// Custom content with one dismiss button.
DialogPtr NewCustom(std::string title, std::string dismiss, WidgetPtr content, std::shared_ptr<Window> parent);
void ShowCustom(std::string title, std::string dismiss, WidgetPtr content, std::shared_ptr<Window> parent);

}  // namespace toolkit
