// Drives a headless window for tests: ImGui frames without a display, injected mouse and
// keys, and the widgets found by what they show. A tap moves the mouse onto the widget, then
// presses and releases, one frame each, as a user would; handlers run after the frame.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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
