// The keyboard focus of a window: the widget (and which option of it) that Tab reaches and
// Enter, Space and the arrows act on.
//
// The stops are what the last frame drew: every enabled, reachable (not under a dialog)
// interactive hit, in drawing order, which is reading order (every container lays its children
// out top to bottom, left to right), also those a scrolling view holds out of sight, which it
// scrolls into view when the focus reaches them. A list or a tree is one stop: its arrows move its selection
// and the keys of its selected row go to the list (List::OnRowKey), so the buttons inside its
// rows are no stops of their own. A radio group is one stop too: its arrows choose.
// While an entry has the keyboard for typing, only Tab and F6 leave it; Enter, Space and the
// arrows are the text's.
// A dialog takes the focus to its first stop when it opens and gives it back to what had it
// before when it closes. The focus never stays on a widget the frame no longer shows enabled.
// User-interface thread only.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string_view>

#include "toolkit/frame.h"
#include "toolkit/keys.h"
#include "toolkit/scroll.h"
#include "toolkit/theme.h"
#include "toolkit/window.h"

namespace toolkit {
namespace {

bool isPane(std::string_view kind) { return kind == "list" || kind == "tree"; }

bool isStop(const Hit& hit) { return TakesFocus(hit.Kind) && hit.Enabled && !hit.Blocked && !hit.Container; }

// The stops of a frame in reading order, those scrolled out of view (`clipped`) among them; a
// radio group stands for its chosen option (its first when none is chosen).
std::vector<const Hit*> stopsOf(const std::vector<Hit>& hits, const std::vector<Hit>& clipped = {}) {
    std::vector<const Hit*> drawn;
    for (const auto* list : {&hits, &clipped}) {
        for (const Hit& hit : *list) {
            if (isStop(hit)) drawn.push_back(&hit);
        }
    }
    if (!clipped.empty()) {
        std::sort(drawn.begin(), drawn.end(), [](const Hit* a, const Hit* b) { return a->Order < b->Order; });
    }
    std::vector<const Hit*> stops;
    for (const Hit* hit : drawn) {
        if (hit->Kind == "radio") {
            auto same = std::find_if(stops.begin(), stops.end(),
                                     [&](const Hit* s) { return s->Source == hit->Source && s->Kind == "radio"; });
            if (same != stops.end()) {
                if (hit->Checked) *same = hit;
                continue;
            }
        }
        stops.push_back(hit);
    }
    return stops;
}

bool matches(const Widget* widget, std::string_view kind, int part, const Hit& hit) {
    return widget && hit.Source == widget && hit.Kind == kind && (kind == "radio" || hit.Part == part);
}

// Whether an ImGui text field has the keyboard.
bool typing() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    return g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId;
}

// A text field reached by the focus takes the keyboard for typing.
bool takeKeyboard(const Hit& hit) {
    if ((hit.Kind != "entry" && hit.Kind != "text-log") || !hit.Source) return false;
    return hit.Source->Activate(0);
}

}  // namespace

bool TakesFocus(std::string_view kind) {
    return kind == "button" || kind == "check" || kind == "radio" || kind == "select" || kind == "entry" ||
           kind == "hyperlink" || kind == "list" || kind == "tree" || kind == "text-log";
}

bool SameFocusStop(const Hit& a, const Hit& b) {
    return a.Source && a.Source == b.Source && a.Kind == b.Kind && (a.Kind == "radio" || a.Part == b.Part);
}

const Hit* Window::focusedIn(const std::vector<Hit>& hits) const {
    const auto widget = focus_.widget.lock();
    if (!widget) return nullptr;
    const Hit* found = nullptr;
    for (const Hit& hit : hits) {
        if (!matches(widget.get(), focus_.kind, focus_.part, hit) || !isStop(hit)) continue;
        // A radio group's focus is on its chosen option.
        if (!found || hit.Checked) found = &hit;
    }
    return found;
}

std::optional<Hit> Window::FocusedHit() const {
    if (const Hit* hit = focusedIn(hits_)) return *hit;
    if (const Hit* hit = focusedIn(clipped_)) return *hit;
    return std::nullopt;
}

void Window::setFocus(const Hit& hit) {
    const auto before = focus_.widget.lock();
    if (before.get() == hit.Source && focus_.kind == hit.Kind && focus_.part == hit.Part) return;
    focus_ = {hit.Source ? hit.Source->weak_from_this() : std::weak_ptr<Widget>(), hit.Kind, hit.Part};
    focusMoved_ = true;
    requestFrames();
}

bool Window::FocusHit(const Hit& hit) {
    if (!isStop(hit) || !hit.Source) return false;
    setFocus(hit);
    focusRingShown_ = true;
    takeKeyboard(hit);
    return true;
}

bool Window::moveFocus(int direction, bool panesOnly) {
    std::vector<const Hit*> stops = stopsOf(hits_, clipped_);
    if (panesOnly) std::erase_if(stops, [](const Hit* hit) { return !isPane(hit->Kind); });
    if (stops.empty()) return false;
    const Hit* current = focusedIn(hits_);
    if (!current) current = focusedIn(clipped_);
    const auto at = std::find(stops.begin(), stops.end(), current);
    size_t next;
    if (at == stops.end()) {
        next = direction > 0 ? 0 : stops.size() - 1;
    } else {
        const auto index = static_cast<size_t>(at - stops.begin());
        next = (index + stops.size() + (direction > 0 ? 1 : stops.size() - 1)) % stops.size();
    }
    const Hit& target = *stops[next];
    setFocus(target);
    if (target.Scroller) target.Scroller->ScrollIntoView(target.Area);
    focusRingShown_ = true;
    if (!takeKeyboard(target) && typing()) ImGui::ClearActiveID();  // the text field gives the keyboard back
    return true;
}

void Window::handleKeys(detail::FrameContext& frame) {
    std::vector<std::pair<int, int>> left;
    for (const auto& [key, modifiers] : frame.presses) {
        if (key == keys::Tab && (modifiers & ~ModShift) == 0) {
            moveFocus((modifiers & ModShift) ? -1 : 1, false);
            continue;
        }
        if (key == keys::F6 && (modifiers & ~ModShift) == 0) {
            moveFocus((modifiers & ModShift) ? -1 : 1, true);
            continue;
        }
        const auto widget = focus_.widget.lock();
        const Hit* hit = widget && !typing() ? focusedIn(hits_) : nullptr;
        if (!hit) {
            left.emplace_back(key, modifiers);
            continue;
        }
        bool used = false;
        const bool press = key == keys::Enter || key == keys::KeypadEnter || key == keys::Space;
        if (isPane(hit->Kind)) {
            used = widget->NavigateKey(key == keys::KeypadEnter ? keys::Enter : key, modifiers);
        } else if (press && modifiers == ModNone) {
            used = widget->Activate(hit->Part);
        } else {
            used = widget->NavigateKey(key, modifiers);
        }
        if (used) {
            focusRingShown_ = true;
            requestFrames();
        } else {
            left.emplace_back(key, modifiers);
        }
    }
    frame.presses = std::move(left);  // what the focus did not use goes to shortcuts and dialogs
}

void Window::followFocus(detail::FrameContext& frame) {
    const ImGuiIO& io = ImGui::GetIO();
    // A click puts the focus on what it hit (the ring shows again with the next key).
    if (ImGui::IsMouseClicked(0)) {
        for (auto it = frame.hits.rbegin(); it != frame.hits.rend(); ++it) {
            if (isStop(*it) && it->Area.Contains({io.MousePos.x, io.MousePos.y})) {
                setFocus(*it);
                focusRingShown_ = false;
                break;
            }
        }
    }
    // An entry given the keyboard by a click or by the program has the focus.
    if (focusedThisFrame_) {
        for (const Hit& hit : frame.hits) {
            if (hit.Source == focusedThisFrame_ && hit.Kind == "entry" && isStop(hit)) {
                setFocus(hit);
                break;
            }
        }
    }
    const Hit* focused = focusedIn(frame.hits);
    if (!focused && focusToFirstStop_) {
        const std::vector<const Hit*> stops = stopsOf(frame.hits);
        if (!stops.empty()) {
            setFocus(*stops.front());
            focusToFirstStop_ = false;
            takeKeyboard(*stops.front());
            focused = focusedIn(frame.hits);
        }
    }
    // Scrolled out of view (by Tab, or by the wheel): it keeps the focus, with no ring to show.
    if (!focused && focusedIn(frame.clipped)) return;
    if (!focused) {
        // Hidden, disabled or under a dialog: the focus does not rest there.
        if (focus_.widget.lock() && dialogs_.empty()) {
            focus_ = {};
            focusMoved_ = true;
        }
        return;
    }
    if (!focusRingShown_) return;
    // A list or tree shows the ring around its selected row when that row is on screen.
    Rect ring = focused->Area;
    if (isPane(focused->Kind)) {
        for (const Hit& hit : frame.hits) {
            if (hit.Container == focused->Source && hit.Checked &&
                (hit.Kind == "list-item" || hit.Kind == "tree-item")) {
                ring = hit.Area;
                break;
            }
        }
    }
    const float s = theme::Scale();
    const float width = std::max(2.0f, 2 * s);
    const float out = width / 2 + 1 * s;
    ImGui::GetForegroundDrawList()->AddRect(ImVec2(ring.X - out, ring.Y - out),
                                            ImVec2(ring.X + ring.Width + out, ring.Y + ring.Height + out),
                                            theme::FocusRingColor(), theme::CornerRadius(), 0, width);
}

}  // namespace toolkit
