// A group of options of which at most one is chosen. When required, a chosen option cannot
// be cleared by tapping it again.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "toolkit/widget.h"

namespace toolkit {

class RadioGroup : public Widget {
public:
    RadioGroup(std::vector<std::string> options, std::function<void(const std::string&)> onChanged);

    const std::vector<std::string>& Options() const { return options_; }
    void SetOptions(std::vector<std::string> options);
    // The chosen option; empty when none.
    const std::string& Selected() const { return selected_; }
    // Chooses `option` (empty clears) and runs OnChanged when the choice changes.
    void SetSelected(std::string option);
    void SetHorizontal(bool horizontal);
    void SetRequired(bool required);
    bool Required() const { return required_; }
    std::function<void(const std::string&)> OnChanged;

    Size MinSize() override;
    void Draw(const Rect& area) override;
    // Chooses option `part` (as a click would).
    bool Activate(int part) override;
    // The arrows choose the option before or after the chosen one; Home/End the first/last.
    bool NavigateKey(int key, int modifiers) override;

private:
    Size optionSize(const std::string& option) const;

    std::vector<std::string> options_;
    std::string selected_;
    bool horizontal_ = false;
    bool required_ = false;
};

std::shared_ptr<RadioGroup> NewRadioGroup(std::vector<std::string> options,
                                          std::function<void(const std::string&)> onChanged);

}  // namespace toolkit
