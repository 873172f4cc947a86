// An icon on its own (a state marker), not a button.
#pragma once

#include <imgui.h>

#include <optional>

#include "toolkit/icons.h"
#include "toolkit/widget.h"

namespace toolkit {

class IconView : public Widget {
public:
    explicit IconView(Icon icon) : icon_(icon) {}

    Icon GetIcon() const { return icon_; }
    void SetIcon(Icon icon);
    // The icon's colour; the theme's text colour when none is set.
    void SetColor(std::optional<ImU32> color);

    Size MinSize() override;
    void Draw(const Rect& area) override;

private:
    Icon icon_;
    std::optional<ImU32> color_;
};

std::shared_ptr<IconView> NewIcon(Icon icon);

}  // namespace toolkit
