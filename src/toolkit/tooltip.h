// A widget with a hint: it draws its content as is and, while the mouse rests on it, a small
// box with the hint text beside the pointer. An empty text shows no box. Widgets are touched on
// the user-interface thread only (see widget.h).
#pragma once

#include <memory>
#include <string>

#include "toolkit/widget.h"

namespace toolkit {

class Tooltip : public Widget {
public:
    Tooltip(WidgetPtr content, std::string text);

    const WidgetPtr& Content() const { return content_; }
    const std::string& Text() const { return text_; }
    void SetText(std::string text);

    Size MinSize() override { return content_->MinSize(); }
    void Draw(const Rect& area) override;

private:
    WidgetPtr content_;
    std::string text_;
};

std::shared_ptr<Tooltip> NewTooltip(WidgetPtr content, std::string text);

}  // namespace toolkit
