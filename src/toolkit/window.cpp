/*
 * Runs one desktop window: its ImGui context, its backend, its content and a stack of modal
 * dialogs. frame() takes the key presses, draws the content, then dialogs and notices, while
 * widgets record hits and handlers in a FrameContext on its stack. The recorded handlers run only
 * after the picture is finished, because they may change or close the window. Frames are drawn on
 * demand: changes raise pendingFrames_, and wantsFrame also holds during an animation or while
 * input is held down. Close releases content and handlers before the backend and the context go.
 */
#include "toolkit/loop.h"
#include "toolkit/window.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "toolkit/app.h"
#include "toolkit/draw_util.h"
#include "toolkit/fonts.h"
#include "toolkit/keys.h"
#include "toolkit/frame.h"
#include "toolkit/label.h"
#include "toolkit/log.h"
#include "toolkit/mainthread.h"
#include "toolkit/theme.h"

namespace toolkit {

namespace detail {

// Grants a request made with Window::Focus once, to the widget it names, while that widget is
// being drawn. Under a modal dialog it is refused but not dropped, so the widget can still claim
// it in a later frame.
bool ConsumeFocusRequest(Widget* widget) {
    FrameContext* frame = CurrentFrame();
    if (!frame || !frame->window || frame->blocked) return false;
    Window* window = frame->window;
    auto wanted = window->focusRequest_.lock();
    if (wanted.get() != widget) return false;
    window->focusRequest_.reset();
    return true;
}

void NoteFocused(Widget* widget) {
    FrameContext* frame = CurrentFrame();
    // The last widget noted in a frame wins; frame() clears the pointer first and turns it into
    // focused_ at the end.
    if (frame && frame->window) frame->window->focusedThisFrame_ = widget;
}

}  // namespace detail

void Clipboard::SetContent(const std::string& text) {
    if (window_->backend()) window_->backend()->SetClipboard(text);
}

std::string Clipboard::Content() const { return window_->backend() ? window_->backend()->GetClipboard() : ""; }

Window::Window(App* app, std::string title) : app_(app), title_(std::move(title)) {}

ImGuiContext* Window::context() {
    // The context is made on first use and kept. A closed window gets no new one, so the result is
    // null from then on.
    if (context_ || closed_) return context_;
    ImFontAtlas* atlas = fonts::SharedAtlas();  // waits for the worker first
    ImGuiContext* previous = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext(atlas);
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no imgui.ini beside the user's files
    io.LogFilename = nullptr;
    io.ConfigInputTextCursorBlink = false;  // a blinking cursor would need frames all the time
    io.ConfigWindowsMoveFromTitleBarOnly = true;
    io.FontDefault = fonts::Get({});
    theme::ApplyStyle(ImGui::GetStyle());
    styleGeneration_ = theme::StyleGeneration();
    fontGeneration_ = fonts::Generation();
    // The caller may be in the middle of another window's context, so that one is made current
    // again.
    ImGui::SetCurrentContext(previous);
    return context_;
}

Window::~Window() { destroy(); }

void Window::setBackend(std::unique_ptr<detail::WindowBackend> backend) { backend_ = std::move(backend); }

// Runs from Close and again from the destructor; the null checks make the second call do nothing.
void Window::destroy() {
    if (backend_) {
        ImGuiContext* previous = ImGui::GetCurrentContext();
        // The backend's shutdown works on the current ImGui context, so it comes before
        // DestroyContext and with this window's context selected.
        ImGui::SetCurrentContext(context_);
        backend_.reset();  // shuts the renderer and platform bindings of this context down
        // If this context was the current one, none is left current, since it is about to be
        // destroyed.
        ImGui::SetCurrentContext(previous == context_ ? nullptr : previous);
    }
    if (context_) {
        ImGui::DestroyContext(context_);
        context_ = nullptr;
    }
}

void Window::SetTitle(std::string title) {
    title_ = std::move(title);
    if (backend_) backend_->SetTitle(title_);
}

void Window::SetContent(WidgetPtr content) {
    content_ = std::move(content);
    requestFrames();
}

void Window::Resize(Size units) {
    units_ = units;
    // Units become pixels here and GetSize divides them back: 800 units at scale 1.5 are 1200
    // pixels.
    if (backend_) backend_->SetSize({units.Width * theme::Scale(), units.Height * theme::Scale()});
    requestFrames();
}

Size Window::PixelSize() const { return backend_ ? backend_->GetSize() : Size{}; }

Pos Window::ScreenOrigin() const { return backend_ ? backend_->ScreenPosition() : Pos{}; }

Size Window::GetSize() const {
    // Without a backend the size last asked for is the answer; with one, the real size is,
    // including what the user dragged it to.
    if (!backend_) return units_;
    Size pixels = backend_->GetSize();
    return {pixels.Width / theme::Scale(), pixels.Height / theme::Scale()};
}

void Window::SetMaster() { master_ = true; }

void Window::SetIcon(const ResourcePtr& icon) {
    if (!icon || !backend_) return;
    // An image that cannot be decoded leaves the present icon in place.
    if (auto decoded = DecodePNG(icon->Content)) backend_->SetIcon(*decoded);
}

void Window::Show() {
    if (closed_) return;
    // The application is told only when a hidden window appears, not on repeated calls.
    const bool was = shown_;
    shown_ = true;
    if (backend_) backend_->Show();
    requestFrames();
    if (!was) app_->windowChanged(*this, WindowChange::Shown);
}

void Window::Hide() {
    shown_ = false;
    if (backend_) backend_->Hide();
}

void Window::RequestFocus() {
    if (backend_) backend_->RequestFocus();
}

void Window::SetOnClosed(std::function<void()> onClosed) { onClosed_ = std::move(onClosed); }

void Window::SetCloseIntercept(std::function<void()> intercept) { closeIntercept_ = std::move(intercept); }

void Window::Close() {
    if (closed_) return;
    // Set before any handler runs, so a handler that calls Close again returns at once.
    closed_ = true;
    shown_ = false;
    // The handler, or the references dropped below, may hold the last pointer to this window; it
    // has to live until windowClosed returns.
    auto keep = shared_from_this();
    if (onClosed_) {
        // Moved out so that the handler and whatever it captured are released at the end of this
        // block.
        auto handler = std::move(onClosed_);
        handler();
    }
    // Handlers often hold the window they belong to: dropping them here frees the window.
    dialogs_.clear();
    waiting_.clear();
    content_.reset();
    shortcuts_.clear();
    closeIntercept_ = nullptr;
    destroy();
    // Last, when the window holds no content, backend or context any more.
    app_->windowClosed(this);
}

void Window::handleCloseRequest() {
    if (closed_) return;
    // An intercept replaces the closing: the window stays open unless the intercept calls Close
    // itself.
    if (closeIntercept_) {
        auto intercept = closeIntercept_;  // it may close the window, which drops the original
        intercept();
    } else {
        Close();
    }
}

void Window::AddShortcut(Shortcut shortcut, std::function<void()> handler) {
    // A second handler for the same keys replaces the first.
    shortcuts_[shortcut] = std::move(handler);
}

void Window::RemoveShortcut(Shortcut shortcut) { shortcuts_.erase(shortcut); }

void Window::Focus(const WidgetPtr& widget) {
    // Only a request: the widget takes it through ConsumeFocusRequest when it is next drawn.
    focusRequest_ = widget;
    requestFrames();
}

WidgetPtr Window::Focused() const { return focused_.lock(); }

// The larger count wins instead of the sum, so many requests before one frame do not pile up: 2
// pending and 3 asked for give 3.
void Window::requestFrames(int count) { pendingFrames_ = std::max(pendingFrames_, count); }

// A hidden or closed window draws nothing, whatever is pending; its pending count remains for when
// it is shown.
bool Window::wantsFrame() const { return shown_ && !closed_ && (pendingFrames_ > 0 || animating_ || inputHeld_); }

void Window::showDialog(const DialogPtr& dialog, bool raise) {
    // A main window hidden in the panel comes up for a question asked now (a failure of what the
    // user just chose there); reports in turn wait until the user opens it.
    if (raise && master_ && !shown_ && !closed_) Show();
    // A dialog shown already is not added twice, so one saved focus is pushed for each dialog
    // added.
    if (std::find(dialogs_.begin(), dialogs_.end(), dialog) == dialogs_.end()) {
        dialogs_.push_back(dialog);
        // The dialog takes the keyboard; what had it gets it back when the dialog closes.
        focusBeforeDialogs_.push_back(std::exchange(focus_, {}));
        focusToFirstStop_ = true;
        focusMoved_ = true;
        app_->windowChanged(*this, WindowChange::DialogShown);
    }
    requestFrames();
    RequestRedraw();
}

void Window::removeDialog(const Dialog* dialog) {
    const size_t before = dialogs_.size();
    std::erase_if(dialogs_, [dialog](const DialogPtr& d) { return d.get() == dialog; });
    if (dialogs_.size() < before) app_->windowChanged(*this, WindowChange::DialogClosed);
    if (dialogs_.size() < before && !focusBeforeDialogs_.empty()) {
        focus_ = std::move(focusBeforeDialogs_.back());
        focusBeforeDialogs_.pop_back();
        focusToFirstStop_ = false;
        focusMoved_ = true;
        // An entry that had the focus gets the keyboard back for typing.
        if (auto widget = focus_.widget.lock(); widget && focus_.kind == "entry") Focus(widget);
    }
    requestFrames();
    RequestRedraw();
    // Waiting dialogs come one at a time, oldest first, and only once no dialog is left. The entry
    // leaves the queue before ShowInTurn, which may change the dialog lists itself.
    if (dialogs_.empty() && !waiting_.empty()) {
        const DialogPtr next = waiting_.front();
        waiting_.erase(waiting_.begin());
        next->ShowInTurn();
    }
}

void Window::waitForTurn(const DialogPtr& dialog) {
    if (std::find(waiting_.begin(), waiting_.end(), dialog) == waiting_.end()) waiting_.push_back(dialog);
}

void Window::drawShortcuts(detail::FrameContext& frame) {
    // Window shortcuts rest while a dialog is open. Otherwise key and modifiers must match
    // exactly, and the handler is copied into the deferred list, so it may remove its own shortcut
    // while it runs.
    if (!dialogs_.empty()) return;
    for (const auto& [key, modifiers] : frame.presses) {
        const auto found = shortcuts_.find(Shortcut{key, modifiers});
        if (found != shortcuts_.end() && found->second) frame.deferred.push_back(found->second);
    }
}

// Draws the stack from oldest to newest, each dialog as a shade and then a box sized from its
// title, content and buttons. Only the newest takes input; the others are drawn as blocked.
void Window::drawDialogs(detail::FrameContext& frame) {
    const ImGuiIO& io = ImGui::GetIO();
    const float s = theme::Scale();
    const float pad = 16 * s;
    const float gap = theme::Padding() * 2;
    const std::vector<DialogPtr> dialogs = dialogs_;  // a button may close one
    for (size_t i = 0; i < dialogs.size(); ++i) {
        const DialogPtr& dialog = dialogs[i];
        const bool top = i + 1 == dialogs.size();

        // A shade over everything below: it dims it and takes the mouse (it has no items),
        // so nothing below, child windows included, can be reached.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::ShadowColor());
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        const std::string shadeId = "##shade" + std::to_string(i);
        ImGui::Begin(shadeId.c_str(), nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                         ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav |
                         ImGuiWindowFlags_NoScrollWithMouse);
        ImGuiWindow* shade = ImGui::GetCurrentWindow();
        // Shade and dialog are each brought to the front in turn, giving the order shade 0, dialog
        // 0, shade 1, dialog 1, so each shade also covers the older dialogs.
        ImGui::BringWindowToDisplayFront(shade);
        ImGui::End();
        ImGui::PopStyleVar(2);
        ImGui::PopStyleColor();

        const TextStyle titleStyle{true, 16};
        const Size title = fonts::Measure(dialog->Title(), titleStyle);
        const WidgetPtr& content = dialog->Content();
        const Size inner = content && content->Visible() ? content->MinSize() : Size{};
        float buttonsWidth = 0;
        for (const auto& button : {dialog->DismissButton(), dialog->ConfirmButton()}) {
            // The gap is added only from the second button on.
            if (button) buttonsWidth += button->MinSize().Width + (buttonsWidth > 0 ? theme::Padding() : 0);
        }
        const float buttonsHeight = theme::WidgetHeight();
        // The widest part decides the width, with a floor of 280 plus the padding: 312 at scale 1.
        Size size{std::max({title.Width, inner.Width, buttonsWidth, 280 * s}) + 2 * pad,
                  pad + title.Height + gap + inner.Height + gap + buttonsHeight + pad};
        const Size preferred = dialog->PreferredSize();
        // Preferred sizes are in window units, the rest in pixels. They can enlarge a dialog but
        // not shrink it below what its parts need.
        size.Width = std::max(size.Width, preferred.Width * s);
        size.Height = std::max(size.Height, preferred.Height * s);
        // Applied last, so the window's edge wins over every wish: a 400 pixel wide window at
        // scale 1 allows 384.
        size.Width = std::min(size.Width, io.DisplaySize.x - 2 * 8 * s);
        size.Height = std::min(size.Height, io.DisplaySize.y - 2 * 8 * s);

        ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, io.DisplaySize.y / 2), ImGuiCond_Always,
                                ImVec2(0.5f, 0.5f));
        ImGui::SetNextWindowSize(ImVec2(size.Width, size.Height), ImGuiCond_Always);
        // The keyboard goes to the newest dialog when it appears (and back to it after a
        // click on the shade); not on every frame, which would close its drop-downs.
        ImGuiContext& g = *ImGui::GetCurrentContext();
        const bool lostToShade = g.NavWindow && std::string_view(g.NavWindow->Name).starts_with("##shade");
        if (top && (focusedDialog_ != dialog.get() || lostToShade)) {
            ImGui::SetNextWindowFocus();
            focusedDialog_ = dialog.get();
        }
        ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoResize;
        if (!top) flags |= ImGuiWindowFlags_NoInputs;
        ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::Surface());
        ImGui::PushStyleColor(ImGuiCol_Border, theme::SeparatorColor());
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8 * s);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
        // Named by address and not by position, so ImGui keeps the dialog's state when another one
        // in the stack closes.
        const std::string id = "##dialog" + std::to_string(reinterpret_cast<uintptr_t>(dialog.get()));
        ImGui::Begin(id.c_str(), nullptr, flags);
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        // Widgets and hits read these two: blocked keeps older dialogs from taking the focus, and
        // layer counts from 1 because 0 is the window's content.
        frame.blocked = !top;
        frame.layer = static_cast<int>(i + 1);
        const ImVec2 origin = ImGui::GetWindowPos();
        ImDrawList* list = ImGui::GetWindowDrawList();
        // A title wider than the window allows is cut; the whole title stays in the hit below.
        detail::DrawText(list, {origin.x + pad, origin.y + pad},
                         detail::FitText(dialog->Title(), titleStyle, size.Width - 2 * pad), titleStyle,
                         theme::Foreground());
        detail::RecordHit(nullptr, "dialog-title", dialog->Title(),
                          Rect{origin.x + pad, origin.y + pad, title.Width, title.Height}, true);
        const float contentTop = origin.y + pad + title.Height + gap;
        // The content gets what title and buttons leave, and nothing when the window is too low
        // for them.
        const float contentHeight =
            std::max(0.0f, size.Height - (pad + title.Height + gap) - (gap + buttonsHeight + pad));
        if (content) content->Render({origin.x + pad, contentTop, size.Width - 2 * pad, contentHeight});
        // Right-aligned, dismiss before confirm: drawn left to right, so Tab meets them in that order.
        const float y = origin.y + size.Height - pad - buttonsHeight;
        // Starts one padding too far right, which cancels the padding subtracted for the last
        // button. With an inner edge at 300, padding 8 and widths 80 and 100, x is 308 - 108 - 88
        // = 112; the buttons cover 112 to 192 and 200 to 300, flush with the edge. A missing
        // button simply takes no room.
        float x = origin.x + size.Width - pad + theme::Padding();
        for (const auto& button : {dialog->ConfirmButton(), dialog->DismissButton()}) {
            if (button) x -= button->MinSize().Width + theme::Padding();
        }
        for (const auto& button : {dialog->DismissButton(), dialog->ConfirmButton()}) {
            if (!button) continue;
            const float w = button->MinSize().Width;
            button->Render({x, y, w, buttonsHeight});
            x += w + theme::Padding();
        }
        const bool escape = std::any_of(frame.presses.begin(), frame.presses.end(),
                                        [](const auto& press) { return press.first == keys::Escape; });
        if (top && escape) {
            // Held weakly because a handler that runs earlier in the deferred list may already
            // have closed and freed the dialog.
            std::weak_ptr<Dialog> weak = dialog;
            frame.deferred.push_back([weak] {
                if (auto d = weak.lock()) d->Escape();
            });
        }
        ImGui::End();
        ImGui::PopStyleVar(2);
        ImGui::PopStyleColor(2);
    }
    // The pointer is only ever compared. Cleared here, a later dialog that happens to get the same
    // address still receives the keyboard.
    if (dialogs.empty()) focusedDialog_ = nullptr;
    frame.blocked = false;
    frame.layer = 0;
}

void Window::frame() {
    if (closed_ || !backend_) return;
    auto keep = shared_from_this();  // a deferred handler may close the window
    ImGui::SetCurrentContext(context());
    if (!backend_->BeginFrame()) {
        // No desktop window to draw into: close it rather than retry on every pass.
        app_->windowFailed(this, backend_->OpenError());
        Close();
        return;
    }
    ImGuiIO& io = ImGui::GetIO();
    // The scale, the variant or the fonts changed since the last frame: take them now.
    if (styleGeneration_ != theme::StyleGeneration() || fontGeneration_ != fonts::Generation()) {
        styleGeneration_ = theme::StyleGeneration();
        fontGeneration_ = fonts::Generation();
        theme::ApplyStyle(ImGui::GetStyle());
        io.FontDefault = fonts::Get({});
    }
    // ImGui requires a positive time step, and two frames may fall on the same clock reading.
    if (io.DeltaTime <= 0) io.DeltaTime = 1e-4f;
    io.KeysDown[keys::Tab] = false;  // Tab moves the window's focus (focus.cpp), never ImGui's
    ImGui::NewFrame();

    detail::FrameContext frame;
    frame.window = this;
    // Presses are taken from the backend once per frame and shared by focus keys, Escape in
    // dialogs and shortcuts.
    for (const auto& press : backend_->TakeKeyPresses()) frame.presses.emplace_back(press.Key, press.Modifiers);
    detail::SetCurrentFrame(&frame);
    focusedThisFrame_ = nullptr;
    handleKeys(frame);

    const bool modal = !dialogs_.empty();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                             ImGuiWindowFlags_NoBackground;  // the renderer clears to the same colour
    // With a dialog open the content is still drawn, but ImGui gives it no mouse or keyboard.
    if (modal) flags |= ImGuiWindowFlags_NoInputs;
    ImGui::Begin("##content", nullptr, flags);
    frame.blocked = modal;
    // A second reference keeps the content alive while it draws, even if SetContent is called
    // meanwhile.
    const WidgetPtr content = content_;
    if (content) content->Render(Rect{0, 0, io.DisplaySize.x, io.DisplaySize.y}.Inset(theme::Padding()));
    ImGui::End();
    frame.blocked = false;
    drawDialogs(frame);
    drawNotices(frame);
    drawShortcuts(frame);
    followFocus(frame);
    ImGui::Render();
    // The frame is a local object, so the pointer must not outlive the drawing; outside it
    // CurrentFrame reports none.
    detail::SetCurrentFrame(nullptr);
    backend_->EndFrame();

    hits_ = std::move(frame.hits);
    clipped_ = std::move(frame.clipped);
    animating_ = frame.animating;
    // A held button or key keeps frames coming until it is released.
    inputHeld_ = ImGui::IsAnyMouseDown();
    for (bool down : io.KeysDown) inputHeld_ = inputHeld_ || down;
    if (focusedThisFrame_) {
        focused_ = focusedThisFrame_->weak_from_this();
    } else {
        focused_.reset();
    }
    // Counted down before the handlers run, so a frame that a handler asks for is not used up by
    // this one.
    if (pendingFrames_ > 0) --pendingFrames_;
    ++framesDrawn_;
    app_->windowChanged(*this, WindowChange::Drawn);

    // ImGui has finished with the context by now, so a handler may close the window and destroy
    // it. The steps after this loop check closed_ for that reason.
    for (auto& handler : frame.deferred) {
        if (handler) handler();
    }
    // Sent after the handlers, so a focus they moved is reported in the same pass, and once
    // however often it moved.
    if (std::exchange(focusMoved_, false) && !closed_) app_->windowChanged(*this, WindowChange::FocusMoved);
    if (framesDrawn_ == 1 && !closed_) app_->windowShownFrame(this);
}

std::optional<Pixels> Window::Capture() {
    if (!backend_ || closed_) return std::nullopt;
    return backend_->ReadPixels();
}

}  // namespace toolkit
