// A text entry, single- or multi-line, with a placeholder, an optional icon inside its right
// end, change and submit handlers, and an optional two-way binding.
#pragma once

#include <functional>
#include <string>

#include "toolkit/binding.h"
#include "toolkit/icons.h"
#include "toolkit/widget.h"

namespace toolkit {

class Entry : public Widget {
public:
    explicit Entry(bool multiLine = false);
    ~Entry() override;

    const std::string& Text() const { return text_; }
    // Replaces the text (an entry being edited gives up its edit); runs OnChanged.
    void SetText(std::string text);
    const std::string& PlaceHolder() const { return placeholder_; }
    void SetPlaceHolder(std::string placeholder);
    bool MultiLine() const { return multiLine_; }
    void SetPassword(bool password);
    bool Password() const { return password_; }
    // Rows a multi-line entry asks room for.
    void SetMinRows(int rows);
    // An icon drawn inside the entry at its right end; `onTapped` may be empty.
    void SetActionIcon(Icon icon, std::function<void()> onTapped = {});
    Icon ActionIcon() const { return actionIcon_; }

    // Shows the binding's value and writes every edit back into it.
    void Bind(StringBindingPtr binding);
    void Unbind();

    // Run on the user-interface thread after the frame of the edit (or at once when the
    // text is set by code).
    std::function<void(const std::string&)> OnChanged;
    // Enter pressed in a single-line entry.
    std::function<void(const std::string&)> OnSubmitted;

    Size MinSize() override;
    void Draw(const Rect& area) override;
    // Gives the entry the keyboard for typing.
    bool Activate(int part) override;

private:
    void changed(bool fromEdit);

    bool multiLine_;
    bool password_ = false;
    int minRows_ = 3;
    std::string text_;
    std::string placeholder_;
    Icon actionIcon_ = Icon::None;
    std::function<void()> onAction_;
    StringBindingPtr binding_;
    int listenerId_ = 0;
    bool dropEdit_ = false;
    bool wantKeyboard_ = false;  // Activate: the keyboard in the next frame  // the text changed under an active edit
};

std::shared_ptr<Entry> NewEntry();
std::shared_ptr<Entry> NewMultiLineEntry();
std::shared_ptr<Entry> NewEntryWithData(StringBindingPtr binding);

}  // namespace toolkit
