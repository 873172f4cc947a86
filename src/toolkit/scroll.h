// A vertically scrolling view of one widget that may be taller than the room it gets.
#pragma once

#include "toolkit/widget.h"

namespace toolkit {

class Scroll : public Widget {
public:
    explicit Scroll(WidgetPtr content);

    const WidgetPtr& Content() const { return content_; }
    void SetContent(WidgetPtr content);
    void ScrollToTop();
    void ScrollToBottom();
    // Scrolls by as little as brings `area` (where the last frame drew it, off view) into view.
    void ScrollIntoView(const Rect& area);

    Size MinSize() override;
    void Draw(const Rect& area) override;

private:
    WidgetPtr content_;
    int pendingScroll_ = 0;   // -1 top, 1 bottom
    float pendingDelta_ = 0;  // pixels down (negative: up) for the next frame
    Rect view_{};             // where the last frame showed the view
};

std::shared_ptr<Scroll> NewVScroll(WidgetPtr content);

}  // namespace toolkit
