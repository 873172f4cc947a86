// Drives a window for tests and automation: frames drawn on demand, injected mouse and keys,
// and the widgets found by what they show. A tap moves the mouse onto the widget, then
// presses and releases, one frame each, as a user would; handlers run after the frame.
// Headless windows take the injected input always; a desktop window (automation, see
// automation.h) from the driver's first input on. User-interface thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/app.h"
#include "toolkit/headless.h"

namespace toolkit::testing {

class Driver {
public:
    // A headless application with one shown window of `units` size.
    explicit Driver(Size units = {800, 600}, float scale = 1.0f);
    // Drives an existing headless application (its first window unless one is given).
    Driver(AppPtr app, WindowPtr window);

    const AppPtr& App() const { return app_; }
    const WindowPtr& Window() const { return window_; }
    void UseWindow(WindowPtr window) { window_ = std::move(window); }
    void SetContent(WidgetPtr content);

    // Runs posted work and draws every shown window `count` times.
    void Frame(int count = 1);

    // What the last frame showed.
    const std::vector<Hit>& Hits() const;
    // The topmost reachable (not under a dialog) hit showing exactly `text`, of `kind` when
    // one is given.
    std::optional<Hit> Find(std::string_view text, std::string_view kind = {}) const;
    std::vector<Hit> FindAll(std::string_view text) const;
    // The topmost reachable hit showing `icon`.
    std::optional<Hit> FindIcon(Icon icon, std::string_view kind = {}) const;
    // What a user names on screen, as the reachable hits it may mean, top to bottom:
    // "icon:NAME" (a widget showing that icon, by its name in icons.h), "entry:N" (the entries),
    // else the exact text. Pick says which of them is meant: the N-th entry for "entry:N",
    // else the `index`-th (0 first).
    static std::vector<Hit> Matching(const std::vector<Hit>& hits, std::string_view query);
    static int Pick(std::string_view query, int index);
    // Taps what `query` and `index` name; false when it is not shown.
    bool TapMatching(std::string_view query, int index = 0);
    // Replaces the text of an entry as a user would: tap, select all, type. False when it
    // does not show the text afterwards.
    bool ReplaceText(const Hit& entry, std::string_view text);
    // ReplaceText of the `index`-th entry of the window; false when there is none.
    bool SetEntry(int index, std::string_view text);
    // A key by name: "Enter", "Escape", "Tab", "Up", "Down", "Left", "Right", "Backspace",
    // "Delete", "Home", "End", "Space", "PageUp", "PageDown", "F6", a letter or a digit, after modifiers "Ctrl+", "Shift+",
    // "Alt+" ("Ctrl+F"). The GLFW key code and modifiers; nullopt for an unknown name.
    static std::optional<std::pair<int, int>> KeyByName(std::string_view name);
    // Presses a key by name; false for an unknown name.
    bool PressKeyNamed(std::string_view name);

    // Hits drawn by one widget.
    std::vector<Hit> HitsOf(const Widget* widget) const;
    bool Shows(std::string_view text) const { return Find(text).has_value(); }

    // Taps the middle of what shows `text`; false when nothing reachable shows it.
    bool Tap(std::string_view text, std::string_view kind = {});
    bool TapIcon(Icon icon, std::string_view kind = {});
    bool TapWidget(const Widget* widget);
    void TapAt(Pos at);
    void MoveMouse(Pos at);
    // Scrolls the wheel over `at` (positive: up).
    void Scroll(Pos at, float wheel);

    // Types text into whatever has the keyboard.
    void Type(std::string_view text);
    // Presses and releases a key (GLFW key code) with modifiers.
    void PressKey(int key, int modifiers = ModNone);

    detail::HeadlessWindowBackend& Backend() const { return BackendOf(*window_); }
    // The window's injected input, whichever its backend.
    detail::HeadlessInput& Input() const;
    // The headless side of any window of a headless application.
    static detail::HeadlessWindowBackend& BackendOf(const toolkit::Window& window);
    // Frames the window has drawn so far; whether it wants another (the loop's view).
    int FramesDrawn() const;
    bool WantsFrame() const;
    // One pass of the event loop without waiting, as the real loop makes it: posted work,
    // then frames only for windows that want one.
    void Step();

private:
    AppPtr app_;
    WindowPtr window_;
};

}  // namespace toolkit::testing
