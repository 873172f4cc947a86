/*
 * Runs the windows from one loop: each pass does posted work and close requests, draws the windows
 * that want a frame, then picks a wait that ends when the next thing is due. Windows report focus,
 * first frames, closing and failure back through the private methods; of the state these keep,
 * quit_ ends the loop and failure_ becomes its result. The theme's scale is display scale times
 * text scale and has to be set before the fonts are built, since they are rasterised for it.
 */
#include "toolkit/loop.h"
#include "toolkit/app.h"

#include <algorithm>

#ifdef ZTNA_AUTOMATION
#include "toolkit/automation.h"
#endif
#include "toolkit/fonts.h"
#include "toolkit/log.h"
#include "toolkit/mainthread.h"
#include "toolkit/theme.h"

namespace toolkit {
namespace {

// Allocated on first use and never destroyed, so a call during process exit still finds it. The
// function inside is empty until SetURLOpener fills it.
std::function<void(const std::string&)>& urlOpener() {
    static auto* value = new std::function<void(const std::string&)>();
    return *value;
}

}  // namespace

void SetURLOpener(std::function<void(const std::string& url)> opener) { urlOpener() = std::move(opener); }

void OpenURL(const std::string& url) {
    if (urlOpener()) {
        urlOpener()(url);
    } else {
        LogDebug("no opener installed for " + url);
    }
}

App::App(std::string id, bool headless) : id_(std::move(id)), headless_(headless) {}

// Windows go first, while the platform that made their backends still exists.
App::~App() {
    closeAll();
    platform_.reset();
}

std::expected<std::shared_ptr<App>, std::string> App::New(std::string id, float textScale) {
    float scale = 1.0f;
    // The platform gets the address of scale to report the screen's content scale; 1 stands if it
    // leaves it alone.
    auto platform = detail::NewGlfwPlatform(&scale);
    if (!platform) return std::unexpected(platform.error());
    // A text size of 0.25 or less falls back to 1, where SetTextScale would ignore it.
    if (textScale <= 0.25f) textScale = 1.0f;
    // Must precede the atlas build below: a screen at 1.5 with text at 1.2 needs fonts for 1.8.
    theme::SetScale(scale * textScale);
    fonts::StartBuildingAtlas();  // while the window and its GL context are being made
    // The constructor is private, so make_shared could not reach it.
    auto app = std::shared_ptr<App>(new App(std::move(id), false));
    app->platform_ = std::move(*platform);
    app->displayScale_ = scale;
    app->textScale_ = textScale;
    return app;
}

std::shared_ptr<App> App::NewHeadless(std::string id, float scale) {
    theme::SetScale(scale);
    fonts::SharedAtlas();
    auto app = std::shared_ptr<App>(new App(std::move(id), true));
    app->platform_ = detail::NewHeadlessPlatform();
    app->displayScale_ = scale;
    // The atlas is shared by the whole process, so it is rebuilt only if its scale differs from
    // the one just set.
    if (fonts::AtlasScale() != theme::Scale()) fonts::Rebuild();  // an earlier one in this process had another
    return app;
}

void App::SetThemeVariant(ThemeVariant variant) {
    variant_ = variant;
    theme::SetVariant(variant == ThemeVariant::Light ? theme::Variant::Light : theme::Variant::Dark);
    for (const auto& window : windows_) window->requestFrames();
}

void App::SetDisplayScale(float scale) {
    if (scale <= 0.25f || scale == displayScale_) return;
    // Taken before displayScale_ is overwritten. Going from 1 to 1.5 gives 1.5, so a window of 800
    // by 600 pixels becomes 1200 by 900.
    const float ratio = scale / displayScale_;
    displayScale_ = scale;
    applyScale();
    // The windows keep their size in the user's eyes: the same share of the new screen.
    for (const auto& window : windows_) {
        if (!window->backend() || window->Closed()) continue;
        const Size pixels = window->PixelSize();
        // A window that reports no size yet is left alone, as zero times the ratio would ask for
        // an empty one.
        if (pixels.Width > 0 && pixels.Height > 0)
            window->backend()->SetSize({pixels.Width * ratio, pixels.Height * ratio});
    }
}

// Unlike a new screen scale, this leaves the window sizes as they are; only their content grows or
// shrinks.
void App::SetTextScale(float factor) {
    if (factor <= 0.25f || factor == textScale_) return;
    textScale_ = factor;
    applyScale();
}

void App::applyScale() {
    // The scale comes before the rebuild, and the frames are asked for last, so windows redraw
    // with the new fonts.
    theme::SetScale(displayScale_ * textScale_);
    fonts::Rebuild();
    for (const auto& window : windows_) window->requestFrames();
}

void App::SetIcon(ResourcePtr icon) {
    // Kept as well as handed out, because NewWindow gives it to windows made later.
    icon_ = std::move(icon);
    for (const auto& window : windows_) window->SetIcon(icon_);
}

WindowPtr App::NewWindow(std::string title) {
    auto window = std::make_shared<Window>(this, title);
    // The backend takes a reference to the window, so the window exists first. At a theme scale of
    // 1.5 the starting size is 960 by 720.
    window->setBackend(platform_->CreateWindowBackend(*window, title, {640 * theme::Scale(), 480 * theme::Scale()}));
    if (icon_) window->SetIcon(icon_);
    windows_.push_back(window);
    return window;
}

void App::SetOnEnteredForeground(std::function<void()> handler) { onEnteredForeground_ = std::move(handler); }
void App::SetOnExitedForeground(std::function<void()> handler) { onExitedForeground_ = std::move(handler); }

void App::enterForeground() {
    foregroundSeen_ = true;
    // Posted: focus arrives inside the window system's event processing, where a long
    // handler must not run.
    if (onEnteredForeground_) RunOnMain(onEnteredForeground_);
}

// Counts focused windows and posts a handler only when the count leaves or reaches zero. If a
// second window gains focus before the first loses it, the count goes 1, 2, 1 and neither handler
// runs. A loss without a recorded gain stays at 0.
void App::windowFocusChanged(Window* window, bool focused) {
    if (window) windowChanged(*window, focused ? WindowChange::Activated : WindowChange::Deactivated);
    const int before = focusedWindows_;
    focusedWindows_ = std::max(0, focusedWindows_ + (focused ? 1 : -1));
    if (before == 0 && focusedWindows_ > 0) enterForeground();
    if (before > 0 && focusedWindows_ == 0 && onExitedForeground_) RunOnMain(onExitedForeground_);
}

void App::windowShownFrame(Window*) {
    // Without a window manager focus may never come: the first shown frame counts.
    if (!foregroundSeen_) enterForeground();
}

void App::windowClosed(Window* window) {
    windowChanged(*window, WindowChange::Closed);
    // Read before the erase, which may drop the last reference to the window. The observer above
    // also still finds it in Windows().
    const bool master = window->IsMaster();
    std::erase_if(windows_, [window](const WindowPtr& w) { return w.get() == window; });
    if (master) quit_ = true;
}

void App::windowFailed(Window* window, const std::string& reason) {
    // Only the master's first failure is kept; Run returns it once the loop has ended.
    if (window->IsMaster() && failure_.empty()) failure_ = "cannot create window: " + reason;
}

void App::Quit() { quit_ = true; }

void App::closeAll() {
    // Master last: its close handler may still look at the others.
    while (!windows_.empty()) {
        auto it = std::find_if(windows_.begin(), windows_.end(), [](const WindowPtr& w) { return !w->IsMaster(); });
        WindowPtr window = it != windows_.end() ? *it : windows_.front();
        window->Close();
        // Close may already have removed the window through windowClosed; erasing it here makes
        // sure the list shrinks on each pass and the loop ends. The local pointer keeps the window
        // alive meanwhile.
        std::erase(windows_, window);
    }
}

void App::step(bool force) {
    const bool posted = detail::RunPendingMainWork();
    const bool redraw = detail::TakeRedrawRequest();
    // A copy, because handlers can open or close windows and change windows_ during the loops. A
    // window opened here gets its first frame in a later step.
    const std::vector<WindowPtr> windows = windows_;
    for (const auto& window : windows) {
        if (posted || redraw) window->requestFrames();
        if (window->backend() && window->backend()->TakeCloseRequest()) window->handleCloseRequest();
    }
    for (const auto& window : windows) {
        // An earlier window's frame may have called Quit or closed the master.
        if (quit_) break;
        if (window->Closed() || !window->Shown()) continue;
        if (force || window->wantsFrame()) window->frame();
    }
}

std::expected<void, std::string> App::Run() {
    running_ = true;
    // Reset so Run can be called again; a Quit from before this point does not count.
    quit_ = false;
    failure_.clear();
    const double frameInterval = 1.0 / 60.0;
    while (!quit_) {
        step(false);
        if (quit_ || windows_.empty()) break;

        bool settling = false, continuous = false;
        std::optional<Notice::Clock::time_point> wake;
        const auto now = Notice::Clock::now();
        for (const auto& window : windows_) {
            if (!window->Shown() || window->Closed()) continue;
            // Keeps the earliest due time of all shown windows, so the sleep below ends for the
            // first notice to fade.
            if (auto due = window->expireNotices(now); due && (!wake || *due < *wake)) wake = due;
            settling = settling || window->settleFramesPending();
            continuous = continuous || window->wantsContinuousFrames();
        }
        // Tested from the most urgent to the least: with one window settling and another idle, the
        // loop must not sleep.
        if (settling) {
            platform_->PollEvents();  // the next settle frame at once
        } else if (continuous) {
            platform_->WaitEventsTimeout(frameInterval);  // an animation or held key: 60 frames a second
        } else if (wake) {
            // A notice stands still until it fades: sleep until then.
            const std::chrono::duration<double> left = *wake - now;
            // A due time already passed since now was read would give zero or less; at least one
            // millisecond is waited.
            platform_->WaitEventsTimeout(std::max(left.count(), 0.001));
        } else {
            platform_->WaitEvents();  // idle: no CPU until something happens
        }
    }
#ifdef ZTNA_AUTOMATION
    detail::StopAutomation();  // nothing drives the windows once the loop is over
#endif
    // Also done after a failure, before the error is returned, and close handlers still see
    // Running() as true.
    closeAll();
    running_ = false;
    if (!failure_.empty()) return std::unexpected(failure_);
    return {};
}

void App::SendNotification(const Notification& notification) {
    if (headless_) {
        sent_.push_back(notification);
        return;
    }
    // Not kept: a client that runs for weeks would keep every one.
    detail::SendDesktopNotification(id_, notification);
}

}  // namespace toolkit
