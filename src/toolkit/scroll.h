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

    Size MinSize() override;
    void Draw(const Rect& area) override;

private:
    WidgetPtr content_;
    int pendingScroll_ = 0;  // -1 top, 1 bottom
};

std::shared_ptr<Scroll> NewVScroll(WidgetPtr content);

}  // namespace toolkit
