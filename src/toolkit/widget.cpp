/*
 * Keeps the state that widgets share and reports changes to it in two ways: a redraw request for
 * the screen and NoteChanged for the one observer. Setters return early when nothing changes, so
 * neither is triggered needlessly.
 */
#include "toolkit/widget.h"

#include "toolkit/mainthread.h"

namespace toolkit {
namespace {
std::function<void(Widget*)> gChangeObserver;  // user-interface thread only
}  // namespace

void SetChangeObserver(std::function<void(Widget*)> observer) { gChangeObserver = std::move(observer); }

void Widget::NoteChanged() {
    if (gChangeObserver) gChangeObserver(this);
}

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
    NoteChanged();
}

void Widget::Enable() {
    if (enabled_) return;
    enabled_ = true;
    OnEnabledChanged();
    NoteChanged();
    RequestRedraw();
}

void Widget::Disable() {
    if (!enabled_) return;
    enabled_ = false;
    OnEnabledChanged();
    NoteChanged();
    RequestRedraw();
}

void Widget::Move(Pos position) {
    area_.X = position.X;
    area_.Y = position.Y;
}

void Widget::Resize(Size size) {
    // Kept apart from area_, which the next Render overwrites with the parent's rectangle;
    // RequestedSize still returns what was asked for.
    requested_ = size;
    area_.Width = size.Width;
    area_.Height = size.Height;
    RequestRedraw();
}

}  // namespace toolkit
