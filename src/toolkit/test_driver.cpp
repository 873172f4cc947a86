#include "toolkit/loop.h"
#include "toolkit/test_driver.h"

namespace toolkit::testing {

Driver::Driver(Size units, float scale) {
    app_ = App::NewHeadless("test.driver", scale);
    window_ = app_->NewWindow("test");
    window_->Resize(units);
    window_->Show();
}

Driver::Driver(AppPtr app, WindowPtr window) : app_(std::move(app)), window_(std::move(window)) {
    if (!window_ && !app_->Windows().empty()) window_ = app_->Windows().front();
}

void Driver::SetContent(WidgetPtr content) {
    window_->SetContent(std::move(content));
    Frame();
}

detail::HeadlessWindowBackend& Driver::BackendOf(const toolkit::Window& window) {
    return *static_cast<detail::HeadlessWindowBackend*>(detail::WindowLoop::Backend(window));
}

int Driver::FramesDrawn() const { return detail::WindowLoop::FramesDrawn(*window_); }

bool Driver::WantsFrame() const { return detail::WindowLoop::WantsFrame(*window_); }

void Driver::Step() { detail::AppLoop::Step(*app_, false); }

void Driver::Frame(int count) {
    for (int i = 0; i < count; ++i) detail::AppLoop::Step(*app_, true);
}

const std::vector<Hit>& Driver::Hits() const { return window_->LastHits(); }

std::optional<Hit> Driver::Find(std::string_view text, std::string_view kind) const {
    const auto& hits = Hits();
    for (auto it = hits.rbegin(); it != hits.rend(); ++it) {  // later hits are drawn on top
        if (it->Blocked || it->Text != text) continue;
        if (!kind.empty() && it->Kind != kind) continue;
        return *it;
    }
    return std::nullopt;
}

std::vector<Hit> Driver::FindAll(std::string_view text) const {
    std::vector<Hit> found;
    for (const auto& hit : Hits()) {
        if (hit.Text == text) found.push_back(hit);
    }
    return found;
}

std::optional<Hit> Driver::FindIcon(Icon icon, std::string_view kind) const {
    const auto& hits = Hits();
    for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
        if (it->Blocked || it->IconShown != icon) continue;
        if (!kind.empty() && it->Kind != kind) continue;
        return *it;
    }
    return std::nullopt;
}

std::vector<Hit> Driver::HitsOf(const Widget* widget) const {
    std::vector<Hit> found;
    for (const auto& hit : Hits()) {
        if (hit.Source == widget) found.push_back(hit);
    }
    return found;
}

void Driver::MoveMouse(Pos at) {
    Backend().Input().Mouse = at;
    Frame();
}

void Driver::TapAt(Pos at) {
    auto& input = Backend().Input();
    input.Mouse = at;
    Frame();  // hover first, as a real pointer does
    input.Buttons[0] = true;
    Frame();
    input.Buttons[0] = false;
    Frame();
    Frame();  // handlers ran after the click's frame: show their result
}

bool Driver::Tap(std::string_view text, std::string_view kind) {
    auto hit = Find(text, kind);
    if (!hit) return false;
    TapAt(hit->Area.Center());
    return true;
}

bool Driver::TapIcon(Icon icon, std::string_view kind) {
    auto hit = FindIcon(icon, kind);
    if (!hit) return false;
    TapAt(hit->Area.Center());
    return true;
}

bool Driver::TapWidget(const Widget* widget) {
    const auto& hits = Hits();
    for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
        if (it->Source == widget && !it->Blocked) {
            TapAt(it->Area.Center());
            return true;
        }
    }
    return false;
}

void Driver::Scroll(Pos at, float wheel) {
    auto& input = Backend().Input();
    input.Mouse = at;
    Frame();
    input.Wheel = wheel;
    Frame();
}

void Driver::Type(std::string_view text) {
    Backend().Input().Characters.append(text);
    Frame();
}

void Driver::PressKey(int key, int modifiers) {
    auto& input = Backend().Input();
    input.Ctrl = modifiers & ModControl;
    input.Shift = modifiers & ModShift;
    input.Alt = modifiers & ModAlt;
    input.Super = modifiers & ModSuper;
    if (key >= 0 && key < 512) input.Keys[key] = true;
    Frame();
    if (key >= 0 && key < 512) input.Keys[key] = false;
    input.Ctrl = input.Shift = input.Alt = input.Super = false;
    Frame();
}

}  // namespace toolkit::testing
