// A desktop window with its own ImGui context (every window shares the font atlas and, with a
// renderer, the GL objects). Content fills the window; dialogs are overlays inside it.
// Lifecycle: created hidden by App::NewWindow -> Show -> shown until Close (or the user
// closes it, which runs the close intercept instead when one is set). Closing runs OnClosed;
// closing the master window ends the application.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/dialog.h"
#include "toolkit/geometry.h"
#include "toolkit/image.h"
#include "toolkit/notice.h"
#include "toolkit/widget.h"

struct ImGuiContext;

namespace toolkit {

class App;

enum Modifier : int { ModNone = 0, ModControl = 1, ModShift = 2, ModAlt = 4, ModSuper = 8 };

// A key (GLFW key code, e.g. GLFW_KEY_F = 70) with its modifiers.
struct Shortcut {
    int Key = 0;
    int Modifiers = ModNone;
    auto operator<=>(const Shortcut&) const = default;
};

// Control+F.
inline constexpr Shortcut ShortcutFind{70, ModControl};

// Pixels read back from a window (RGBA, top row first).
struct Pixels {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> RGBA;
};

namespace detail {

class WindowBackend;
struct WindowLoop;

bool ConsumeFocusRequest(Widget* widget);
void NoteFocused(Widget* widget);
struct FrameContext;

}  // namespace detail

class Clipboard {
public:
    explicit Clipboard(class Window* window) : window_(window) {}
    void SetContent(const std::string& text);
    std::string Content() const;

private:
    class Window* window_;
};

// Whether hits of `kind` can take the keyboard focus (buttons, boxes, drop-downs, entries, links,
// the output text, lists and trees); see toolkit/focus.cpp.
bool TakesFocus(std::string_view kind);
// Whether two hits are the same focus stop: the same widget and option (a radio group's options
// are one stop).
bool SameFocusStop(const Hit& a, const Hit& b);

class Window : public std::enable_shared_from_this<Window> {
public:
    Window(App* app, std::string title);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& Title() const { return title_; }
    void SetTitle(std::string title);
    const WidgetPtr& Content() const { return content_; }
    void SetContent(WidgetPtr content);
    // Size in window units.
    void Resize(Size units);
    Size GetSize() const;
    // Size in pixels, and where the window's top-left corner is on the screen (what hits are
    // measured in, and from).
    Size PixelSize() const;
    Pos ScreenOrigin() const;
    // Frames drawn so far: LastHits changes only with it.
    uint64_t FrameCount() const { return static_cast<uint64_t>(framesDrawn_); }
    void SetMaster();
    bool IsMaster() const { return master_; }
    void SetIcon(const ResourcePtr& icon);

    void Show();
    void Hide();
    bool Shown() const { return shown_; }
    bool Closed() const { return closed_; }
    void Close();
    void RequestFocus();
    // Runs when the window closes.
    void SetOnClosed(std::function<void()> onClosed);
    // Runs instead of closing when the user closes the window; call Close to close it.
    void SetCloseIntercept(std::function<void()> intercept);
    // Closes the window as the user's close button does (through the intercept when one is set).
    void RequestClose() { handleCloseRequest(); }

    // Keyboard shortcuts of this window; a new one for the same keys replaces the old.
    void AddShortcut(Shortcut shortcut, std::function<void()> handler);
    void RemoveShortcut(Shortcut shortcut);
    // Gives `widget` (an entry) the keyboard in the next frame.
    void Focus(const WidgetPtr& widget);
    // The widget that had the keyboard in the last frame; null when none.
    WidgetPtr Focused() const;

    // The keyboard focus (see toolkit/focus.cpp): what Tab reaches and Enter, Space and the
    // arrows act on. Its hit in the last frame; none when nothing has the focus.
    std::optional<Hit> FocusedHit() const;
    // Puts the focus on what `hit` shows (a hit of the last frame); false when it is no stop.
    bool FocusHit(const Hit& hit);

    class Clipboard Clipboard() {
        return toolkit::Clipboard(this);
    }

    // Shows a short notice over the bottom of the window (see toolkit/notice.h). `life` 0: the
    // kind's standard time.
    void ShowNotice(std::string text, NoticeKind kind = NoticeKind::Info,
                    std::chrono::milliseconds life = std::chrono::milliseconds(0));
    // The notices standing now, oldest first.
    const std::vector<Notice>& Notices() const { return notices_; }

    // Dialogs shown over the content, oldest first.
    const std::vector<DialogPtr>& Dialogs() const { return dialogs_; }
    // What the last frame showed where (see Hit).
    const std::vector<Hit>& LastHits() const { return hits_; }
    // Draws a frame now and reads it back (a renderer is needed; empty headless).
    std::optional<Pixels> Capture();

    App* GetApp() const { return app_; }

private:
    // The event loop's side (see toolkit/loop.h, which only the toolkit's backends, its test
    // driver and benchmarks include).
    friend class App;
    friend struct detail::WindowLoop;
    friend class Clipboard;
    detail::WindowBackend* backend() const { return backend_.get(); }
    void frame();
    void requestFrames(int count = 3);
    bool wantsFrame() const;
    bool settleFramesPending() const { return pendingFrames_ > 0; }
    bool wantsContinuousFrames() const { return animating_ || inputHeld_; }
    void handleCloseRequest();
    void setBackend(std::unique_ptr<detail::WindowBackend> backend);
    // The window's ImGui context, made on first use (after the font atlas is ready).
    ImGuiContext* context();

    friend class Dialog;
    friend bool detail::ConsumeFocusRequest(Widget*);
    friend void detail::NoteFocused(Widget*);

    void showDialog(const DialogPtr& dialog, bool raise);
    void removeDialog(const Dialog* dialog);
    void waitForTurn(const DialogPtr& dialog);
    void drawDialogs(detail::FrameContext& frame);
    void drawShortcuts(detail::FrameContext& frame);
    void drawNotices(detail::FrameContext& frame);
    // The keyboard focus (focus.cpp): keys before the frame is drawn, the ring and the checks
    // after.
    struct FocusTarget {
        std::weak_ptr<Widget> widget;
        std::string kind;
        int part = 0;
    };
    void handleKeys(detail::FrameContext& frame);
    void followFocus(detail::FrameContext& frame);
    bool moveFocus(int direction, bool panesOnly);
    void setFocus(const Hit& hit);
    const Hit* focusedIn(const std::vector<Hit>& hits) const;
    // Drops the notices whose time is over (asking for a frame when one went); the time the
    // next one starts to fade, when one stands.
    std::optional<Notice::Clock::time_point> expireNotices(Notice::Clock::time_point now);
    void destroy();

    App* app_;
    std::string title_;
    WidgetPtr content_;
    bool master_ = false;
    bool shown_ = false;
    bool closed_ = false;
    Size units_{640, 480};
    std::function<void()> onClosed_;
    std::function<void()> closeIntercept_;
    std::map<Shortcut, std::function<void()>> shortcuts_;
    std::weak_ptr<Widget> focusRequest_;
    std::weak_ptr<Widget> focused_;
    Widget* focusedThisFrame_ = nullptr;
    std::vector<DialogPtr> dialogs_;
    std::vector<DialogPtr> waiting_;  // shown in turn, once no dialog is open
    std::vector<Notice> notices_;
    FocusTarget focus_;
    bool focusRingShown_ = false;    // the focus moved by key: show where it is
    bool focusToFirstStop_ = false;  // a dialog opened: its first stop takes the focus
    std::vector<FocusTarget> focusBeforeDialogs_;
    bool focusMoved_ = false;
    const Dialog* focusedDialog_ = nullptr;  // the dialog last given the keyboard
    std::vector<Hit> hits_;
    std::vector<Hit> clipped_;      // stops the last frame drew out of a scrolling view's sight
    uint64_t styleGeneration_ = 0;  // the theme's and the fonts' generations the context was styled for
    uint64_t fontGeneration_ = 0;
    std::unique_ptr<detail::WindowBackend> backend_;
    ImGuiContext* context_ = nullptr;
    int pendingFrames_ = 3;
    bool animating_ = false;
    bool inputHeld_ = false;
    int framesDrawn_ = 0;
};

using WindowPtr = std::shared_ptr<Window>;

}  // namespace toolkit
