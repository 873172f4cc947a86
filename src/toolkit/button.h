// A push button with a text, an icon, or both.
#pragma once

#include <functional>
#include <string>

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
    // Runs on the user-interface thread after the frame of the click.
    std::function<void()> OnTapped;

    Size MinSize() override;
    void Draw(const Rect& area) override;

private:
    std::string label() const;

    std::string text_;
    Icon icon_;
    Importance importance_ = Importance::Medium;
};

std::shared_ptr<Button> NewButton(std::string text, std::function<void()> onTapped);
std::shared_ptr<Button> NewButtonWithIcon(std::string text, Icon icon, std::function<void()> onTapped);

}  // namespace toolkit
