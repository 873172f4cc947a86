// Two widgets side by side (or one above the other) with a divider the user can drag.
#pragma once

#include "toolkit/widget.h"

namespace toolkit {

class Split : public Widget {
public:
    Split(bool horizontal, WidgetPtr leading, WidgetPtr trailing);

    // Share of the room given to the leading side, 0 to 1 (clamped to the sides' minimums).
    void SetOffset(float offset);
    float Offset() const { return offset_; }

    const WidgetPtr& Leading() const { return leading_; }
    const WidgetPtr& Trailing() const { return trailing_; }
    void SetLeading(WidgetPtr leading);
    void SetTrailing(WidgetPtr trailing);

    Size MinSize() override;
    void Draw(const Rect& area) override;

private:
    bool horizontal_;
    WidgetPtr leading_;
    WidgetPtr trailing_;
    float offset_ = 0.5f;
};

// Leading side on the left, trailing side on the right.
std::shared_ptr<Split> NewHSplit(WidgetPtr leading, WidgetPtr trailing);
// Leading side above, trailing side below.
std::shared_ptr<Split> NewVSplit(WidgetPtr leading, WidgetPtr trailing);

}  // namespace toolkit
