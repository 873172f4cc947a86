// A drop-down list of options showing the chosen one, or a placeholder while none is chosen.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "toolkit/widget.h"

namespace toolkit {

class Select : public Widget {
public:
    Select(std::vector<std::string> options, std::function<void(const std::string&)> onChanged);

    const std::vector<std::string>& Options() const { return options_; }
    void SetOptions(std::vector<std::string> options);
    const std::string& Selected() const { return selected_; }
    // Chooses `option` (it need not be offered; empty clears) and runs OnChanged when the
    // choice changes.
    void SetSelected(std::string option);
    void ClearSelected();
    const std::string& PlaceHolder() const { return placeholder_; }
    void SetPlaceHolder(std::string placeholder);
    std::function<void(const std::string&)> OnChanged;

    Size MinSize() override;
    void Draw(const Rect& area) override;
    // Chooses the option after the chosen one (the first after the last).
    bool Activate(int part) override;
    // Up/Down choose the option before/after the chosen one; Home/End the first/last.
    bool NavigateKey(int key, int modifiers) override;

private:
    std::vector<std::string> options_;
    std::string selected_;
    std::string placeholder_ = "(Select one)";
};

std::shared_ptr<Select> NewSelect(std::vector<std::string> options, std::function<void(const std::string&)> onChanged);

}  // namespace toolkit
