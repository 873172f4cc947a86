// Retained widgets over Dear ImGui. A widget is a shared object holding its state (text,
// visibility, enabled, handlers); every frame its parent asks for its MinSize and gives it a
// rectangle, in which Draw emits the ImGui calls. Widgets are touched on the user-interface
// thread only (see mainthread.h); Refresh may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/geometry.h"
#include "toolkit/icons.h"

namespace toolkit {

class Widget : public std::enable_shared_from_this<Widget> {
public:
    virtual ~Widget() = default;

    // The smallest size the widget can be drawn at, in pixels.
    virtual Size MinSize() = 0;
    // Draws the widget into `area`; called by the parent only while the widget is visible.
    virtual void Draw(const Rect& area) = 0;

    // Draws a visible widget into `area` and remembers the area; does nothing when hidden.
    void Render(const Rect& area);

    // Asks for a new frame. Safe from any thread.
    virtual void Refresh();

    void Show();
    void Hide();
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);

    void Enable();
    void Disable();
    bool Disabled() const { return !enabled_; }

    // Where the widget was drawn last. Move and Resize set it until the parent lays it out
    // again; a dialog or window honours the size given with Resize as its preferred size.
    void Move(Pos position);
    void Resize(Size size);
    Pos Position() const { return {area_.X, area_.Y}; }
    Size GetSize() const { return {area_.Width, area_.Height}; }
    Size RequestedSize() const { return requested_; }

    // Boxes give the spare room to spacers.
    virtual bool IsSpacer() const { return false; }
    // How much narrower than MinSize the widget can still be drawn (a text cut with "…"). A row
    // too narrow for its children's minimum widths takes the room from these first, so a long
    // name is cut instead of running into its neighbours.
    virtual float ShrinkableWidth() { return 0; }

    // The keyboard's side (see toolkit/focus.h). Runs what a click on the widget, or on its
    // option `part`, runs (Enter, Space, an assistive technology's "click"); false when the
    // widget takes no action. Handlers run after the frame, as a click's do.
    virtual bool Activate(int part) {
        (void)part;
        return false;
    }
    // A navigation key (GLFW key code: arrows, Home, End, Page Up/Down) while the widget has the
    // keyboard focus; false when the widget does not use it.
    virtual bool NavigateKey(int key, int modifiers) {
        (void)key;
        (void)modifiers;
        return false;
    }

protected:
    virtual void OnEnabledChanged() {}
    // Tells the change observer (see SetChangeObserver) that what the widget says changed: its
    // text, its hint, whether it is shown, enabled or ticked, what it holds.
    void NoteChanged();

private:
    bool visible_ = true;
    bool enabled_ = true;
    Rect area_{};
    Size requested_{};
};

using WidgetPtr = std::shared_ptr<Widget>;

// Told, on the user-interface thread, of every widget whose text, hint or state changed (the
// accessibility bus sends the change to a screen reader after the next frame). Empty for none.
void SetChangeObserver(std::function<void(Widget*)> observer);

// What a widget showed where in the last frame, for tests and for reading the screen:
// every tappable or readable widget records one entry per frame while it is drawn.
class Scroll;

struct Hit {
    Widget* Source = nullptr;  // the widget that drew it
    std::string Kind;          // "label", "button", "entry", "check", "radio", "select", ...
    std::string Text;          // shown text (an option's text for groups)
    Icon IconShown = Icon::None;
    Rect Area{};
    bool Enabled = true;
    bool Blocked = false;         // under a modal dialog: drawn but not reachable
    int Part = 0;                 // which option of a group (radio, check group), 0 otherwise
    bool Checked = false;         // a ticked check, a chosen radio option, a selected row, an open branch
    Widget* Container = nullptr;  // the list or tree whose row drew it; null outside one
    int Row = -1;                 // that row (a list's row index, a tree's visible row)
    int Layer = 0;                // 0 the window's content, N its N-th dialog
    int Order = 0;                // when it was drawn in its frame: reading order across clipped stops too
    Scroll* Scroller = nullptr;   // set on a stop scrolled out of view: the view that brings it back
};

}  // namespace toolkit
