// The application: identifier, icon, windows, the event loop and the foreground event.
//
// Event loop: waits for input (glfwWaitEvents) and draws a window only after input, posted
// work (RunOnMain), a refresh, for a few frames after each so ImGui settles, and continuously
// only while something animates on screen. An idle window costs no CPU.
//
// Foreground: OnEnteredForeground runs (on the user-interface thread, between frames) each
// time the application gets the keyboard focus, and also once after the first frame was
// shown if no focus came before it, since without a window manager focus may never come.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/resource.h"
#include "toolkit/window.h"

namespace toolkit {

struct Notification {
    std::string Title;
    std::string Content;
};

enum class ThemeVariant { Dark, Light };

// What happened to a window, for those who follow every window (the accessibility bus).
enum class WindowChange {
    Shown,
    Closed,
    Activated,
    Deactivated,
    FocusMoved,
    NoticeShown,
    DialogShown,
    DialogClosed,
    Drawn
};

namespace detail {
class Platform;
struct AppLoop;
}  // namespace detail

class App {
public:
    // A desktop application on the window system; fails without a display. `textScale`: the
    // user's text size from the start (fonts are rasterised once, for the product of both).
    static std::expected<std::shared_ptr<App>, std::string> New(std::string id, float textScale = 1.0f);
    // An application whose windows draw ImGui frames without a display or renderer (tests).
    static std::shared_ptr<App> NewHeadless(std::string id, float scale = 1.0f);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const std::string& ID() const { return id_; }
    bool Headless() const { return headless_; }

    // The theme's variant (toolkit/theme.h); every window takes it with its next frame.
    void SetThemeVariant(ThemeVariant variant);
    ThemeVariant GetThemeVariant() const { return variant_; }
    // The screen's content scale (the window system's, or a test's) and the user's text size
    // (1 = 100 %); their product is the theme's scale. A change rasterises the fonts again and
    // every window follows with its next frame, keeping its widgets' state; a new screen scale
    // also resizes the windows by the same ratio. User-interface thread.
    void SetDisplayScale(float scale);
    float DisplayScale() const { return displayScale_; }
    void SetTextScale(float factor);
    float TextScale() const { return textScale_; }
    void SetIcon(ResourcePtr icon);
    const ResourcePtr& Icon() const { return icon_; }

    WindowPtr NewWindow(std::string title);
    const std::vector<WindowPtr>& Windows() const { return windows_; }

    // Runs on the user-interface thread, between frames, whenever a window is shown, closes,
    // gets or loses the desktop's focus, its keyboard focus moves, it shows a notice, a dialog
    // opens (the newest of Dialogs) or closes (it was at Dialogs().size()); and
    // after every frame (Drawn: LastHits is new), before the frame's handlers run.
    void SetWindowObserver(std::function<void(Window&, WindowChange)> observer) { observer_ = std::move(observer); }
    void SetOnEnteredForeground(std::function<void()> handler);
    void SetOnExitedForeground(std::function<void()> handler);

    // Runs the event loop until Quit or until the master window (or the last window) closes;
    // then closes every window. Fails when the master window could not be made.
    std::expected<void, std::string> Run();
    void Quit();
    bool Running() const { return running_; }

    // Sends a desktop notification off the user-interface thread; headless it is only
    // recorded.
    void SendNotification(const Notification& notification);
    // The notifications of a headless application.
    const std::vector<Notification>& SentNotifications() const { return sent_; }

private:
    // The event loop's side (toolkit/loop.h).
    friend class Window;
    friend struct detail::AppLoop;
    // One pass of the loop without waiting: posted work, then a frame of every shown window
    // that wants one (all of them with `force`).
    void step(bool force = false);
    void windowFocusChanged(Window* window, bool focused);
    void windowShownFrame(Window* window);
    void windowClosed(Window* window);
    void windowFailed(Window* window, const std::string& reason);
    void windowChanged(Window& window, WindowChange change) {
        if (observer_) observer_(window, change);
    }

    App(std::string id, bool headless);
    void enterForeground();
    void applyScale();
    void closeAll();

    std::string id_;
    bool headless_;
    ThemeVariant variant_ = ThemeVariant::Dark;
    float displayScale_ = 1.0f;
    float textScale_ = 1.0f;
    ResourcePtr icon_;
    std::unique_ptr<detail::Platform> platform_;
    std::vector<WindowPtr> windows_;
    std::function<void()> onEnteredForeground_;
    std::function<void()> onExitedForeground_;
    std::function<void(Window&, WindowChange)> observer_;
    int focusedWindows_ = 0;
    bool foregroundSeen_ = false;
    bool running_ = false;
    bool quit_ = false;
    std::string failure_;  // why the master window could not be made
    std::vector<Notification> sent_;
};

using AppPtr = std::shared_ptr<App>;

// Hands an address to the system's opener (installed by the application); logged at debug
// when none is installed.
void SetURLOpener(std::function<void(const std::string& url)> opener);
void OpenURL(const std::string& url);

}  // namespace toolkit
