// A push button with a text, an icon, or both.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "toolkit/icons.h"
#include "toolkit/widget.h"

namespace toolkit {

enum class Importance { Medium, High };

class Button : public Widget {
public:
    Button(std::string text, Icon icon, std::function<void()> onTapped);

    const std::string& Text() const { return text_; }
    void SetText(std::string text);
    Icon GetIcon() const { return icon_; }
    void SetIcon(Icon icon);
    void SetImportance(Importance importance);
    // What the button does, in words: a tooltip while the pointer rests on it (every icon-only
    // button has one) and the name it is known by when it has no text.
    void SetHint(std::string hint);
    const std::string& Hint() const { return hint_; }
    // Makes the button as wide as the widest of these texts would make it, so that a button
    // whose text changes ("Start" / "Stop") keeps its width and its neighbours their place.
    void SetWidthFor(std::vector<std::string> texts);
    // Runs on the user-interface thread after the frame of the click.
    std::function<void()> OnTapped;

    Size MinSize() override;
    void Draw(const Rect& area) override;
    bool Activate(int part) override;

private:
    std::string label() const;

    std::string text_;
    std::string hint_;
    std::vector<std::string> widthFor_;
    Icon icon_;
    Importance importance_ = Importance::Medium;
};

std::shared_ptr<Button> NewButton(std::string text, std::function<void()> onTapped);
std::shared_ptr<Button> NewButtonWithIcon(std::string text, Icon icon, std::function<void()> onTapped);

}  // namespace toolkit
