// The event loop's side of windows and the application: the windowing backends, the
// platform, and the calls the loop makes on windows. For the toolkit itself, its test driver
// and its benchmarks; screens use only the public headers (toolkit/toolkit.h).
//
// Threads: everything here runs on the user-interface thread, except SendDesktopNotification,
// which may be called from any thread.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/app.h"
#include "toolkit/window.h"

struct ImGuiContext;

namespace toolkit::detail {

// A key pressed (or repeated) since the last frame, with the modifiers held (toolkit::Modifier).
// Kept apart from ImGui's key states, which see a press and its release within one frame as
// nothing at all.
struct KeyPress {
    int Key = 0;
    int Modifiers = 0;
};

// Input injected instead of the user's, for the next frames: the headless backend always
// takes it; the desktop backend once a driver asked for it (automation).
struct HeadlessInput {
    Pos Mouse{-1e6f, -1e6f};
    bool Buttons[5] = {};
    bool Keys[512] = {};  // GLFW key codes
    bool Ctrl = false, Shift = false, Alt = false, Super = false;
    std::string Characters;         // typed text for the next frame
    std::vector<KeyPress> Presses;  // keys pressed for the next frame
    float Wheel = 0;
};

// Hands injected input to the current ImGui context for the frame being begun; the typed
// text and the wheel are used up.
void ApplyInjectedInput(HeadlessInput& input);

// The windowing system's side of a window.
class WindowBackend {
public:
    virtual ~WindowBackend() = default;
    virtual void SetTitle(const std::string& title) = 0;
    virtual void SetSize(Size pixels) = 0;
    virtual Size GetSize() const = 0;  // pixels
    virtual Pos ScreenPosition() const { return {}; }
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual void RequestFocus() = 0;
    virtual void SetIcon(const DecodedImage& icon) = 0;
    // Prepares the ImGui context (current) for a frame: display size, time, input. False
    // when the desktop window cannot be made (OpenError says why); no frame is drawn then.
    virtual bool BeginFrame() = 0;
    virtual std::string OpenError() const { return {}; }
    // Renders and presents the finished frame.
    virtual void EndFrame() = 0;
    // The user asked to close the window (title bar button); cleared by taking it.
    virtual bool TakeCloseRequest() = 0;
    virtual void SetClipboard(const std::string& text) = 0;
    virtual std::string GetClipboard() = 0;
    // Reads the last presented frame; empty without a renderer.
    virtual std::optional<Pixels> ReadPixels() = 0;
    // The keys pressed since the last call, oldest first.
    virtual std::vector<KeyPress> TakeKeyPresses() = 0;
    // The injected input; from the first call on it replaces the user's pointer and keys.
    virtual HeadlessInput& InjectedInput() = 0;
};

// The windowing system behind an App.
class Platform {
public:
    virtual ~Platform() = default;
    virtual std::unique_ptr<WindowBackend> CreateWindowBackend(Window& window, const std::string& title,
                                                               Size pixels) = 0;
    virtual void PollEvents() = 0;
    virtual void WaitEvents() = 0;
    virtual void WaitEventsTimeout(double seconds) = 0;
    virtual double Time() = 0;
};

// Starts GLFW; `scale` receives the screen's content scale.
std::expected<std::unique_ptr<Platform>, std::string> NewGlfwPlatform(float* scale);
std::unique_ptr<Platform> NewHeadlessPlatform();

// Shows a desktop notification from a worker thread (libnotify); never blocks the caller.
// When no notification service answers, the failure is logged at debug.
void SendDesktopNotification(const std::string& appName, const Notification& notification);
// Waits until every queued notification was shown or failed; false on time-out (tests).
bool WaitNotificationsIdle(int timeoutMs);

// What the event loop does with a window.
struct WindowLoop {
    static WindowBackend* Backend(const Window& window) { return window.backend(); }
    static void SetBackend(Window& window, std::unique_ptr<WindowBackend> backend) {
        window.setBackend(std::move(backend));
    }
    // The window's ImGui context, made on first use (after the font atlas is ready).
    static ImGuiContext* Context(Window& window) { return window.context(); }
    // Draws one frame now.
    static void Frame(Window& window) { window.frame(); }
    // Asks for `count` more frames (ImGui needs a few to settle after a change).
    static void RequestFrames(Window& window, int count = 3) { window.requestFrames(count); }
    static bool WantsFrame(const Window& window) { return window.wantsFrame(); }
    static bool Animating(const Window& window) { return window.animating_; }
    static int FramesDrawn(const Window& window) { return window.framesDrawn_; }
    // The user asked the window system to close the window.
    static void CloseRequested(Window& window) { window.handleCloseRequest(); }
};

// What the event loop and the window backends tell the application.
struct AppLoop {
    // One pass of the loop without waiting: posted work, then a frame of every shown window
    // that wants one (all of them with `force`).
    static void Step(App& app, bool force = false) { app.step(force); }
    static void FocusChanged(Window& window, bool focused) { window.GetApp()->windowFocusChanged(&window, focused); }
};

}  // namespace toolkit::detail
