#include "toolkit/widget.h"

#include "toolkit/mainthread.h"

namespace toolkit {

void Widget::Render(const Rect& area) {
    if (!visible_) return;
    area_ = area;
    Draw(area);
}

void Widget::Refresh() { RequestRedraw(); }

void Widget::Show() { SetVisible(true); }
void Widget::Hide() { SetVisible(false); }

void Widget::SetVisible(bool visible) {
    if (visible_ == visible) return;
    visible_ = visible;
    RequestRedraw();
}

void Widget::Enable() {
    if (enabled_) return;
    enabled_ = true;
    OnEnabledChanged();
    RequestRedraw();
}

void Widget::Disable() {
    if (!enabled_) return;
    enabled_ = false;
    OnEnabledChanged();
    RequestRedraw();
}

void Widget::Move(Pos position) {
    area_.X = position.X;
    area_.Y = position.Y;
}

void Widget::Resize(Size size) {
    requested_ = size;
    area_.Width = size.Width;
    area_.Height = size.Height;
    RequestRedraw();
}

}  // namespace toolkit
