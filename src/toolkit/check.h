// A check box, and a group of check boxes that keeps its ticked options in ticking order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "toolkit/widget.h"

namespace toolkit {

class Check : public Widget {
public:
    Check(std::string text, std::function<void(bool)> onChanged);

    const std::string& Text() const { return text_; }
    bool Checked() const { return checked_; }
    // Runs OnChanged when the state changes.
    void SetChecked(bool checked);
    std::function<void(bool)> OnChanged;

    Size MinSize() override;
    void Draw(const Rect& area) override;
    bool Activate(int part) override;

private:
    std::string text_;
    bool checked_ = false;
};

class CheckGroup : public Widget {
public:
    CheckGroup(std::vector<std::string> options, std::function<void(const std::vector<std::string>&)> onChanged);

    const std::vector<std::string>& Options() const { return options_; }
    void SetOptions(std::vector<std::string> options);
    // The ticked options in the order they were ticked; may hold names that are not offered.
    const std::vector<std::string>& Selected() const { return selected_; }
    // Replaces the ticked list and runs OnChanged with it.
    void SetSelected(std::vector<std::string> selected);
    void SetHorizontal(bool horizontal);
    std::function<void(const std::vector<std::string>&)> OnChanged;

    Size MinSize() override;
    void Draw(const Rect& area) override;
    // Ticks or clears option `part`.
    bool Activate(int part) override;

private:
    void toggle(const std::string& option);

    std::vector<std::string> options_;
    std::vector<std::string> selected_;
    bool horizontal_ = false;
};

std::shared_ptr<Check> NewCheck(std::string text, std::function<void(bool)> onChanged);
std::shared_ptr<CheckGroup> NewCheckGroup(std::vector<std::string> options,
                                          std::function<void(const std::vector<std::string>&)> onChanged);

namespace detail {
// One check box with its text in `area`; true when it was clicked this frame. `clickable`
// receives the part that reacts to the mouse (box and text).
bool DrawCheckBox(const char* id, const std::string& text, bool checked, const Rect& area, bool enabled,
                  Rect* clickable = nullptr);
Size CheckBoxMinSize(const std::string& text);
}  // namespace detail

}  // namespace toolkit
