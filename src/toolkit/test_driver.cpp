/*
 * Feeds mouse and key input to a window, runs frames so that it takes effect, and reads back the
 * hits the last frame recorded. Lookups work on those hits, so a frame must have been drawn before
 * anything can be found, and again after a change. Taps by text, icon, widget or query all resolve
 * to a point and end in TapAt. Lookups hand out copies of hits, which describe the frame they came
 * from and not later ones.
 */
#include "toolkit/loop.h"
#include "toolkit/test_driver.h"

#include <algorithm>
#include <charconv>

namespace toolkit::testing {

Driver::Driver(Size units, float scale) {
    app_ = App::NewHeadless("test.driver", scale);
    window_ = app_->NewWindow("test");
    window_->Resize(units);
    window_->Show();
}

Driver::Driver(AppPtr app, WindowPtr window) : app_(std::move(app)), window_(std::move(window)) {
    // With no window given and none in the application window_ stays null, and UseWindow must
    // supply one before the methods that use it are called.
    if (!window_ && !app_->Windows().empty()) window_ = app_->Windows().front();
}

void Driver::SetContent(WidgetPtr content) {
    window_->SetContent(std::move(content));
    Frame();
}

detail::HeadlessWindowBackend& Driver::BackendOf(const toolkit::Window& window) {
    // The cast is unchecked: the window must belong to a headless application. Input() goes
    // through the backend's own interface instead, so it does not need this.
    return *static_cast<detail::HeadlessWindowBackend*>(detail::WindowLoop::Backend(window));
}

detail::HeadlessInput& Driver::Input() const { return detail::WindowLoop::Backend(*window_)->InjectedInput(); }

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
    // Unlike Find this keeps blocked hits too, in drawing order.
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

namespace {

std::optional<int> number(std::string_view text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "12" gives 12, while "", "12x", "-1" and a value too large
    // for int give nothing.
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

}  // namespace

std::vector<Hit> Driver::Matching(const std::vector<Hit>& hits, std::string_view query) {
    const bool entries = query.starts_with("entry:");
    std::string_view icon;
    // A bare "icon:" leaves the name empty, so the query is then compared as plain text.
    if (query.starts_with("icon:")) icon = query.substr(5);
    std::vector<Hit> found;
    for (const auto& hit : hits) {
        if (hit.Blocked) continue;
        // For entries only the prefix counts here; the number after it is read by Pick, so a
        // caller needs both.
        const bool matches = entries         ? hit.Kind == "entry"
                             : !icon.empty() ? hit.IconShown != Icon::None && IconName(hit.IconShown) == icon
                                             : hit.Text == query;
        if (matches) found.push_back(hit);
    }
    // Top to bottom, then left to right; drawing order among equals.
    std::stable_sort(found.begin(), found.end(), [](const Hit& a, const Hit& b) {
        return a.Area.Y != b.Area.Y ? a.Area.Y < b.Area.Y : a.Area.X < b.Area.X;
    });
    return found;
}

int Driver::Pick(std::string_view query, int index) {
    if (!query.starts_with("entry:")) return index;
    // "entry:2" gives 2 whatever `index` says. A missing or malformed number gives -1, which
    // TapMatching refuses as out of range.
    return number(query.substr(6)).value_or(-1);
}

bool Driver::TapMatching(std::string_view query, int index) {
    const auto found = Matching(Hits(), query);
    const int pick = Pick(query, index);
    if (pick < 0 || pick >= static_cast<int>(found.size())) return false;
    TapAt(found[pick].Area.Center());
    return true;
}

bool Driver::ReplaceText(const Hit& entry, std::string_view text) {
    // The tap gives the entry the keyboard, which the key presses and typing below rely on.
    TapAt(entry.Area.Center());
    PressKey('A', ModControl);  // select all: what is typed replaces it
    if (text.empty()) {
        // Typing nothing would leave the selected text in place, so an empty replacement deletes
        // it.
        PressKey(259);  // backspace
    } else {
        Type(text);
    }
    Frame();
    // `entry` is a copy from before the edit, so the new text is looked up in the latest hits
    // through the same source widget.
    for (const auto& hit : HitsOf(entry.Source)) {
        if (hit.Kind == "entry") return hit.Text == text;
    }
    return false;
}

bool Driver::SetEntry(int index, std::string_view text) {
    const auto entries = Matching(Hits(), "entry:");
    if (index < 0 || index >= static_cast<int>(entries.size())) return false;
    return ReplaceText(entries[index], text);
}

std::optional<std::pair<int, int>> Driver::KeyByName(std::string_view name) {
    static constexpr std::pair<std::string_view, int> kModifiers[] = {
        {"Ctrl+", ModControl}, {"Shift+", ModShift}, {"Alt+", ModAlt}, {"Super+", ModSuper}};
    static constexpr std::pair<std::string_view, int> kKeys[] = {
        {"Enter", 257}, {"Escape", 256}, {"Tab", 258},       {"Up", 265},       {"Down", 264},
        {"Left", 263},  {"Right", 262},  {"Backspace", 259}, {"Delete", 261},   {"Home", 268},
        {"End", 269},   {"Space", 32},   {"PageUp", 266},    {"PageDown", 267}, {"F6", 295}};
    int modifiers = ModNone;
    // Passes repeat until one strips nothing, so modifiers may come in any order. "Shift+Ctrl+F"
    // loses "Shift+" in the first pass, after "Ctrl+" was already tried, and "Ctrl+" in the
    // second.
    for (bool more = true; more;) {
        more = false;
        for (const auto& [prefix, modifier] : kModifiers) {
            // The size check keeps a name that is only a prefix: "Ctrl+" stays whole, matches no
            // key and gives nullopt.
            if (name.starts_with(prefix) && name.size() > prefix.size()) {
                modifiers |= modifier;
                name.remove_prefix(prefix.size());
                more = true;
            }
        }
    }
    for (const auto& [keyName, code] : kKeys) {
        if (name == keyName) return std::pair{code, modifiers};
    }
    if (name.size() == 1) {
        const char c = name[0];
        // Letters share the code of their capital: 'f' gives 102 - 97 + 65 = 70. Case adds no
        // Shift; that must be named as a modifier.
        if (c >= 'a' && c <= 'z') return std::pair{c - 'a' + 'A', modifiers};
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return std::pair{static_cast<int>(c), modifiers};
    }
    return std::nullopt;
}

bool Driver::PressKeyNamed(std::string_view name) {
    const auto key = KeyByName(name);
    if (!key) return false;
    PressKey(key->first, key->second);
    return true;
}

void Driver::MoveMouse(Pos at) {
    Input().Mouse = at;
    Frame();
}

void Driver::TapAt(Pos at) {
    auto& input = Input();
    input.Mouse = at;
    Frame();  // hover first, as a real pointer does
    // Press and release need a frame each; set and cleared within one frame, the button would
    // never be seen down.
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
            // The tap draws new frames, which replace the hits being walked, so the loop must end
            // right here.
            TapAt(it->Area.Center());
            return true;
        }
    }
    return false;
}

void Driver::Scroll(Pos at, float wheel) {
    auto& input = Input();
    input.Mouse = at;
    // A frame with the mouse in place comes first, so that what lies under it is known when the
    // wheel turns.
    Frame();
    input.Wheel = wheel;
    Frame();
}

void Driver::Type(std::string_view text) {
    Input().Characters.append(text);
    Frame();
}

void Driver::PressKey(int key, int modifiers) {
    auto& input = Input();
    input.Ctrl = modifiers & ModControl;
    input.Shift = modifiers & ModShift;
    input.Alt = modifiers & ModAlt;
    input.Super = modifiers & ModSuper;
    input.Presses.push_back({key, modifiers});
    // Codes outside 0 to 511 have no held state and are passed on through Presses alone.
    if (key >= 0 && key < 512) input.Keys[key] = true;
    Frame();
    if (key >= 0 && key < 512) input.Keys[key] = false;
    // Modifiers go up together with the key, before the second frame, so that they do not colour
    // later input. This also clears modifiers a caller had set in Input() itself.
    input.Ctrl = input.Shift = input.Alt = input.Super = false;
    Frame();
}

}  // namespace toolkit::testing
