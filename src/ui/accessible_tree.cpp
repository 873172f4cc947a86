/*
 * Turns the hits a window recorded for its last frame into a tree of nodes that a screen reader
 * can question and operate. The hits are indexed once per frame, and reads, actions, focus and hit
 * tests look nodes up in that index by an identifier built from an object's serial number. Rows
 * scrolled out of view have no hit, so they are answered from the list or tree that owns them.
 * What a reader was told is kept, its children as well as names and states, and later frames are
 * compared with that to send only the differences.
 */
#include "ui/accessible_tree.h"

#include <algorithm>
#include <string_view>

#include "toolkit/toolkit.h"

namespace ui {
namespace {

using desktop_bus::Bit;
using desktop_bus::Node;
using desktop_bus::NodeId;
using desktop_bus::Role;
using desktop_bus::State;

// What the low 32 bits of a node's identifier say: the kind of node (4 bits), then an index.
enum Code : uint64_t {
    kWidget = 0,    // the first hit of a widget
    kOption = 1,    // option `index` of a check box or radio group
    kRow = 2,       // row `index` of a list or tree
    kUnowned = 3,   // a hit no widget drew (a notice), by its place in the frame
    kMore = 0xD,    // a further hit of a widget (a link in rich text), by its place
    // Shares the serial of its window, as kWindow and kUnowned do, so the window of such a node is
    // found from the serial alone.
    kDialog = 0xE,  // the window's dialog `index` (1 the first)
    kWindow = 0xF,
};

// The serial takes the bits from 32 up, the code bits 28 to 31 and the index the low 28. Serial 5,
// kRow and row 3 give 0x520000003. A code above 0xF would spill into the serial; a larger index is
// cut to 28 bits.
constexpr NodeId makeId(uint64_t serial, uint64_t code, uint64_t index) {
    return serial << 32 | code << 28 | (index & 0x0FFFFFFF);
}
constexpr uint64_t serialPart(NodeId id) { return id >> 32; }
constexpr uint64_t codePart(NodeId id) { return (id >> 28) & 0xF; }
constexpr int indexPart(NodeId id) { return static_cast<int>(id & 0x0FFFFFFF); }

// Hits that describe another one instead of being a node of their own.
bool isFolded(std::string_view kind) {
    // Tooltips, placeholders and tree arrows are used by indexOf before it asks this, so there the
    // test drops dialog titles (the dialog's node has its title already) and the options of a
    // drop-down.
    return kind == "tooltip" || kind == "entry-placeholder" || kind == "dialog-title" || kind == "tree-arrow" ||
           kind == "select-option";
}

// Compares the bare kind, so a caller must first reduce "tree-item+branch" to "tree-item";
// otherwise a branch would fall through to the last line and be a Label.
uint32_t roleOf(const std::string& kind, const toolkit::Hit& hit) {
    if (kind == "window") return static_cast<uint32_t>(Role::Frame);
    if (kind == "dialog") return static_cast<uint32_t>(Role::Dialog);
    if (kind == "button") return static_cast<uint32_t>(Role::PushButton);
    if (kind == "check") return static_cast<uint32_t>(Role::CheckBox);
    if (kind == "radio") return static_cast<uint32_t>(Role::RadioButton);
    if (kind == "select") return static_cast<uint32_t>(Role::ComboBox);
    if (kind == "entry") {
        // The cast gives null for a hit without a source as well, which then counts as a plain
        // entry.
        auto* entry = dynamic_cast<toolkit::Entry*>(hit.Source);
        return static_cast<uint32_t>(entry && entry->Password() ? Role::PasswordText : Role::Entry);
    }
    if (kind == "hyperlink") return static_cast<uint32_t>(Role::Link);
    if (kind == "list") return static_cast<uint32_t>(Role::List);
    if (kind == "list-item" || kind == "palette-row") return static_cast<uint32_t>(Role::ListItem);
    if (kind == "tree") return static_cast<uint32_t>(Role::Tree);
    if (kind == "tree-item") return static_cast<uint32_t>(Role::TreeItem);
    if (kind == "progress") return static_cast<uint32_t>(Role::ProgressBar);
    if (kind == "image" || kind == "icon") return static_cast<uint32_t>(Role::Image);
    if (kind == "richtext") return static_cast<uint32_t>(Role::Paragraph);
    if (kind == "text-log") return static_cast<uint32_t>(Role::Text);
    if (kind == "notice") return static_cast<uint32_t>(Role::Notification);
    if (kind == "notice-error") return static_cast<uint32_t>(Role::Alert);
    return static_cast<uint32_t>(Role::Label);
}

// The full text of a text widget (a hit holds only what was on screen).
std::string fullText(const toolkit::Hit& hit) {
    if (auto* entry = dynamic_cast<toolkit::Entry*>(hit.Source)) return entry->Text();
    if (auto* log = dynamic_cast<toolkit::TextLog*>(hit.Source)) return log->Text();
    return hit.Text;
}

// The rows of a list or tree, on screen or not.
int rowCount(const toolkit::Hit& hit) {
    // A list whose Length callback is not set falls through to the tree test and ends as 0 rows; a
    // negative length also counts as 0.
    if (auto* list = dynamic_cast<toolkit::List*>(hit.Source); list && list->Length) return std::max(0, list->Length());
    if (auto* tree = dynamic_cast<toolkit::Tree*>(hit.Source)) return tree->RowCount();
    return 0;
}

}  // namespace

// Gives an object the same number for as long as it lives, which keeps identifiers stable from
// frame to frame. Numbers only count up, so an identifier a reader still holds for a destroyed
// widget does not come to mean a new one.
uint64_t AccessibleTree::serialOf(const void* object, const std::weak_ptr<const void>& alive) {
    auto found = serials_.find(object);
    // A new object at the address of one that is gone is another object.
    if (found != serials_.end() && !found->second.alive.expired()) return found->second.number;
    const uint64_t serial = nextSerial_++;
    serials_[object] = {alive, serial};
    // Only entries of destroyed objects go, so the map may stay above 4096 while that many are
    // alive; dropping a live one would change its identifier.
    if (serials_.size() > 4096) std::erase_if(serials_, [](const auto& entry) { return entry.second.alive.expired(); });
    return serial;
}

std::vector<toolkit::WindowPtr> AccessibleTree::windows() const {
    std::vector<toolkit::WindowPtr> shown;
    if (!app_) return shown;
    for (const auto& window : app_->Windows()) {
        if (window && window->Shown() && !window->Closed()) shown.push_back(window);
    }
    return shown;
}

// The window must be owned by a shared_ptr, or shared_from_this throws. The const_cast is there
// only to reach that owner.
NodeId AccessibleTree::WindowNode(const toolkit::Window& window) {
    auto self = const_cast<toolkit::Window&>(window).shared_from_this();
    return makeId(serialOf(&window, std::weak_ptr<const void>(self)), kWindow, 0);
}

NodeId AccessibleTree::DialogNode(const toolkit::Window& window, int layer) {
    return makeId(serialPart(WindowNode(window)), kDialog, static_cast<uint64_t>(layer));
}

int AccessibleTree::WindowIndex(const toolkit::Window& window) const {
    const auto shown = windows();
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i].get() == &window) return static_cast<int>(i);
    }
    return -1;
}

// A widget, row or option gets the same identifier wherever it is drawn in the frame. Only a hit
// without a source depends on `position`, so its identifier can change when something is drawn
// before it.
NodeId AccessibleTree::idOf(const toolkit::Hit& hit, toolkit::Window& window, size_t position) {
    if (!hit.Source) return makeId(serialOf(&window, window.weak_from_this()), kUnowned, position);
    const uint64_t serial = serialOf(hit.Source, hit.Source->weak_from_this());
    if (hit.Kind == "list-item" || hit.Kind == "tree-item") return makeId(serial, kRow, static_cast<uint64_t>(hit.Row));
    if (hit.Kind == "radio" || hit.Kind == "check") return makeId(serial, kOption, static_cast<uint64_t>(hit.Part));
    return makeId(serial, kWidget, 0);
}

// Rebuilds the index only when the window's frame count moved on. A rebuild replaces the items in
// place, so an Item pointer or reference from an earlier frame must not be kept.
AccessibleTree::Index& AccessibleTree::indexOf(const toolkit::WindowPtr& window) {
    Index& index = indexes_[window.get()];
    if (index.frame == window->FrameCount()) return index;
    index = Index{};
    index.frame = window->FrameCount();
    const NodeId windowId = WindowNode(*window);
    Item& top = index.items[windowId];
    top.id = windowId;
    top.kind = "window";
    top.hit.Text = window->Title();
    const auto& dialogs = window->Dialogs();
    for (size_t i = 0; i < dialogs.size(); ++i) {
        // Dialogs count from 1 because layer 0 is the window itself: a hit with Layer 1 finds the
        // first dialog as its parent below.
        const NodeId id = makeId(serialPart(windowId), kDialog, i + 1);
        Item& dialog = index.items[id];
        dialog.id = id;
        dialog.parent = windowId;
        dialog.kind = "dialog";
        dialog.hit.Text = dialogs[i]->Title();
        dialog.hit.Layer = static_cast<int>(i + 1);
        index.items[windowId].children.push_back(id);
    }

    const auto& hits = window->LastHits();
    NodeId last = 0;  // the last node made: what a tooltip or placeholder describes
    for (size_t position = 0; position < hits.size(); ++position) {
        const toolkit::Hit& hit = hits[position];
        if (hit.Kind == "tooltip" || hit.Kind == "entry-placeholder") {
            auto described = index.items.find(last);
            // Order matters here: the text goes to the node made just before it, and the first
            // text wins. A placeholder that follows its entry is kept even if a tooltip comes
            // next.
            if (described != index.items.end() && described->second.description.empty() && !hit.Text.empty()) {
                described->second.description = hit.Text;
            }
            // A row says why it failed: the hint of its state icon.
            if (hit.Kind == "tooltip" && hit.Container && !hit.Text.empty()) {
                // A throwaway hit is enough to compute the row's identifier. "list-item" serves
                // for a row of a tree too, since idOf makes a kRow identifier for both kinds.
                const NodeId row =
                    idOf(toolkit::Hit{.Source = hit.Container, .Kind = "list-item", .Row = hit.Row}, *window, 0);
                // Unlike the description above, this one replaces what the row had, so the last
                // hint drawn in a row is the one read.
                if (auto found = index.items.find(row); found != index.items.end()) {
                    found->second.description = hit.Text;
                }
            }
            continue;
        }
        if (hit.Kind == "tree-arrow") {
            // An arrow carries its row in Part, not in Row, and must come after the row's own hit
            // to find it.
            const NodeId row =
                idOf(toolkit::Hit{.Source = hit.Source, .Kind = "tree-item", .Row = hit.Part}, *window, 0);
            if (auto found = index.items.find(row); found != index.items.end()) {
                // The row's icon field is borrowed to carry open or closed: StateConnected means
                // open, and nodeOf reads it back as Expanded. The changed kind marks the row as
                // one that can be opened, which also gives it a second action.
                found->second.hit.IconShown = hit.Checked ? toolkit::Icon::StateConnected : toolkit::Icon::StateIdle;
                found->second.kind = "tree-item+branch";
            }
            continue;
        }
        if (isFolded(hit.Kind)) continue;
        NodeId id = idOf(hit, *window, position);
        // The first hit keeps the plain identifier. With serial 9, a second hit at position 18
        // becomes 0x9D0000012; without this it would overwrite the first item and be listed twice
        // among the children.
        if (index.items.count(id)) id = makeId(serialPart(id), kMore, position);  // a further hit of a widget
        NodeId parent = windowId;
        if (hit.Container) {
            const std::string containerKind =
                hit.Kind == "tree-item" || dynamic_cast<toolkit::Tree*>(hit.Container) ? "tree-item" : "list-item";
            // A row hangs under its list or tree, while something drawn inside a row hangs under
            // that row. Both need the container's serial but a different code.
            if (hit.Kind == "list-item" || hit.Kind == "tree-item") {
                parent = makeId(serialOf(hit.Container, hit.Container->weak_from_this()), kWidget, 0);
            } else {
                parent = idOf(toolkit::Hit{.Source = hit.Container, .Kind = containerKind, .Row = hit.Row}, *window, 0);
            }
        } else if (hit.Layer > 0) {
            parent = makeId(serialPart(windowId), kDialog, static_cast<uint64_t>(hit.Layer));
        }
        auto owner = index.items.find(parent);
        // A parent must already be in the index when its child comes. If it is not, the child goes
        // under the window, so it can still be reached from the top.
        if (owner == index.items.end()) parent = windowId, owner = index.items.find(windowId);
        Item item;
        item.id = id;
        item.parent = parent;
        item.hit = hit;
        item.kind = hit.Kind;
        owner->second.children.push_back(id);
        // A row whose tunnel starts shows a busy bar: the row is busy.
        if (hit.Kind == "progress") owner->second.busy = true;
        index.items[id] = std::move(item);
        last = id;
    }

    // An entry or a drop-down is named by the form label on its row.
    for (auto& [id, item] : index.items) {
        if (item.kind != "entry" && item.kind != "select") continue;
        // A label counts if it starts left of the field and its height spans the field's middle.
        // For a field at X 200, Y 100, height 30 the middle is 115, and a label from Y 105 to 125
        // fits. Distance is taken between left edges, so a label at X 120 (80 away) beats one at X
        // 20 (180 away).
        const float middle = item.hit.Area.Y + item.hit.Area.Height / 2;
        float nearest = item.hit.Area.X;
        for (NodeId sibling : index.items[item.parent].children) {
            const Item& label = index.items[sibling];
            const toolkit::Rect& area = label.hit.Area;
            if (label.kind != "label" || area.X >= item.hit.Area.X || area.Y > middle || area.Y + area.Height < middle)
                continue;
            if (item.hit.Area.X - area.X <= nearest) {
                nearest = item.hit.Area.X - area.X;
                item.name = label.hit.Text;
            }
        }
        while (!item.name.empty() && (item.name.back() == ':' || item.name.back() == ' ')) item.name.pop_back();
        if (item.name.empty() && item.kind == "entry") item.name = item.description;  // the placeholder
    }
    // A state icon without a hint says nothing.
    for (auto it = index.items.begin(); it != index.items.end();) {
        // Has to wait until all hits are read, since the hint that gives an icon its description
        // comes after the icon. The parent's list is cleaned too, or it would hold a child that
        // cannot be found.
        Item& item = it->second;
        if (item.kind == "icon" && item.description.empty()) {
            auto& siblings = index.items[item.parent].children;
            std::erase(siblings, item.id);
            it = index.items.erase(it);
            continue;
        }
        ++it;
    }
    return index;
}

// Finds the window an identifier belongs to, even if the node itself is no longer there. The
// serial test covers the window, its dialogs and its unowned hits; widgets and rows need the
// window's index.
toolkit::WindowPtr AccessibleTree::windowOf(NodeId id) {
    for (const auto& window : windows()) {
        const uint64_t serial = serialPart(WindowNode(*window));
        if (serialPart(id) == serial) return window;
        const Index& index = indexOf(window);
        if (index.items.count(id)) return window;
        // A row that is not on screen belongs to the window of its list.
        if (codePart(id) == kRow && index.items.count(makeId(serialPart(id), kWidget, 0))) return window;
    }
    return nullptr;
}

// Fills `window` even when the result is null, as for a row out of view; read relies on that to go
// on with the list. The pointer is good only until the window's index is rebuilt.
const AccessibleTree::Item* AccessibleTree::find(NodeId id, toolkit::WindowPtr* window) {
    auto owner = windowOf(id);
    if (!owner) return nullptr;
    if (window) *window = owner;
    const Index& index = indexOf(owner);
    auto found = index.items.find(id);
    return found == index.items.end() ? nullptr : &found->second;
}

Node AccessibleTree::nodeOf(const Item& item, const toolkit::Window& window) {
    Node node;
    const toolkit::Hit& hit = item.hit;
    const std::string kind = item.kind == "tree-item+branch" ? "tree-item" : item.kind;
    node.Id = item.id;
    node.Parent = item.parent;
    node.Role = roleOf(kind, hit);
    node.Description = item.description;
    node.ChildCount = static_cast<int>(item.children.size());
    const toolkit::Pos origin = window.ScreenOrigin();
    node.WindowX = static_cast<int>(origin.X);
    node.WindowY = static_cast<int>(origin.Y);
    if (kind == "window") {
        const toolkit::Size size = window.PixelSize();
        node.X = node.WindowX, node.Y = node.WindowY;
        node.Width = static_cast<int>(size.Width), node.Height = static_cast<int>(size.Height);
    } else {
        // Hit areas are relative to the window, so the origin is added: a hit at X 40 in a window
        // at X 300 is reported at 340.
        node.X = static_cast<int>(origin.X + hit.Area.X);
        node.Y = static_cast<int>(origin.Y + hit.Area.Y);
        node.Width = static_cast<int>(hit.Area.Width);
        node.Height = static_cast<int>(hit.Area.Height);
    }

    // The name: the text shown; a button's hint, which says what it does to what ("Start
    // Finance SAP" beside "Start"), else its icon's name.
    node.Name = hit.Text;
    if (kind == "button") {
        auto* button = dynamic_cast<toolkit::Button*>(hit.Source);
        if (button && !button->Hint().empty()) node.Name = button->Hint();
        if (node.Name.empty()) node.Name = std::string(toolkit::IconName(hit.IconShown));
        // A button's tooltip has usually become its description in indexOf; when it equals the
        // name it is dropped so that it is not read twice.
        if (node.Description == node.Name) node.Description.clear();
    }
    // What was drawn in these is their content, which goes into Text below. The name comes from
    // the form label, so this must stand before the next step.
    if (kind == "entry" || kind == "text-log") node.Name.clear();
    if (!item.name.empty()) {
        if (kind == "select") node.Description = hit.Text;  // the chosen option
        node.Name = item.name;
    }

    uint64_t states = Bit(State::Visible) | Bit(State::Showing);
    if (hit.Enabled && !hit.Blocked) states |= Bit(State::Enabled) | Bit(State::Sensitive);
    if (toolkit::TakesFocus(kind)) states |= Bit(State::Focusable);
    if (kind == "window" || kind == "dialog") {
        // These two items are made by indexOf from a title, not from a drawn hit, so their enabled
        // state is set here rather than taken from one.
        states |= Bit(State::Enabled) | Bit(State::Sensitive);
        if (kind == "dialog") states |= Bit(State::Modal);
    }
    if (kind == "check" || kind == "radio") {
        states |= Bit(State::Checkable);
        if (hit.Checked) states |= Bit(State::Checked);
    }
    if (kind == "list-item" || kind == "tree-item") {
        states |= Bit(State::Selectable) | Bit(State::Focusable);
        // For a row, Checked means that it is the selected one.
        if (hit.Checked) states |= Bit(State::Selected);
    }
    if (item.kind == "tree-item+branch") {
        states |= Bit(State::Expandable);
        states |= hit.IconShown == toolkit::Icon::StateConnected ? Bit(State::Expanded) : 0;
    }
    if (kind == "entry") {
        auto* entry = dynamic_cast<toolkit::Entry*>(hit.Source);
        states |= Bit(State::Editable) | (entry && entry->MultiLine() ? Bit(State::MultiLine) : Bit(State::SingleLine));
        node.HasText = true;
        node.Editable = hit.Enabled && !hit.Blocked;
        node.Text = fullText(hit);
    }
    if (kind == "text-log") {
        states |= Bit(State::MultiLine) | Bit(State::ReadOnly) | Bit(State::SelectableText);
        node.HasText = true;
        node.Text = fullText(hit);
    }
    if (kind == "label" || kind == "richtext") {
        node.HasText = true;
        node.Text = hit.Text;
    }
    if (item.busy) states |= Bit(State::Busy);
    if (const auto focused = window.FocusedHit();
        focused && hit.Source && toolkit::SameFocusStop(*focused, hit) && kind != "window") {
        states |= Bit(State::Focused);
    }
    node.States = states;

    if (kind == "list" || kind == "tree") {
        node.Selection = true;
        // Replaces the number of drawn children by that of all rows: a list of 500 rows with 12 on
        // screen reports 500. ChildAt accepts indexes up to the same count, and the two must
        // agree.
        node.ChildCount = rowCount(hit);
    }
    if (kind == "button" || kind == "check" || kind == "radio" || kind == "hyperlink" || kind == "select" ||
        kind == "list-item" || kind == "tree-item" || kind == "palette-row") {
        // Position in this list is the action number DoAction receives: "click" is 0 and, for a
        // branch, the one added below is 1.
        node.Actions.push_back("click");
    }
    if (item.kind == "tree-item+branch") node.Actions.push_back("expand or collapse");
    return node;
}

void AccessibleTree::remember(const Node& node) {
    // After clearing, SendChanges treats the nodes as never read and stays silent about them until
    // the reader asks for them again.
    if (said_.size() > 20000) said_.clear();  // a reader that read everything once: start over
    said_[node.Id] = {node.Name, node.Description, node.States};
}

// Reports what differs from the reader's last answer, for widgets in `changed` that this window
// shows. Those widgets are then taken out of the set; the ones not found here stay in it for a
// call with another window.
void AccessibleTree::SendChanges(const toolkit::Window& window, std::set<const toolkit::Widget*>& changed,
                                 desktop_bus::AccessibilityServer& server) {
    auto self = const_cast<toolkit::Window&>(window).shared_from_this();
    const Index& index = indexOf(self);
    static constexpr State kFollowed[] = {State::Enabled, State::Sensitive, State::Checked, State::Busy,
                                          State::Showing, State::Selected,  State::Expanded};
    sendChildChanges(index, server);
    std::set<const toolkit::Widget*> shown;
    for (const auto& [id, item] : index.items) {
        if (!item.hit.Source || !changed.count(item.hit.Source)) continue;
        shown.insert(item.hit.Source);
        auto before = said_.find(id);
        if (before == said_.end()) continue;  // never read: nothing to correct
        const Node node = nodeOf(item, window);
        if (node.Name != before->second.name) server.NameChanged(id, node.Name);
        if (node.Description != before->second.description) server.DescriptionChanged(id, node.Description);
        for (State state : kFollowed) {
            const uint64_t bit = Bit(state);
            if ((node.States & bit) != (before->second.states & bit)) server.StateChanged(id, state, node.States & bit);
        }
        remember(node);
    }
    // Erased only after the loop because one widget can own several items, such as the options of
    // a radio group; erasing at the first would skip the rest.
    for (const toolkit::Widget* widget : shown) changed.erase(widget);
}

// A parent whose children the reader holds hears of each one that went and each one that came
// (the reader keeps children it was handed).
void AccessibleTree::sendChildChanges(const Index& index, desktop_bus::AccessibilityServer& server) {
    for (auto it = servedChildren_.begin(); it != servedChildren_.end();) {
        const NodeId parent = it->first;
        auto found = index.items.find(parent);
        if (found == index.items.end()) {
            // Another window's, or gone with its dialog.
            const bool elsewhere = windowOf(parent) != nullptr;
            it = elsewhere ? std::next(it) : servedChildren_.erase(it);
            continue;
        }
        std::vector<NodeId>& before = it->second;
        const std::vector<NodeId>& now = found->second.children;
        if (before != now) {
            // Removals go from the highest index down, so the lower ones still fit the reader's
            // list; additions then go upwards. From A, B, C to A, C, D it sends B gone at 1, then
            // D new at 2. A mere change of order sends nothing.
            for (int i = static_cast<int>(before.size()) - 1; i >= 0; --i) {
                const NodeId child = before[static_cast<size_t>(i)];
                if (std::find(now.begin(), now.end(), child) == now.end())
                    server.ChildrenChanged(parent, false, i, child);
            }
            for (size_t i = 0; i < now.size(); ++i) {
                if (std::find(before.begin(), before.end(), now[i]) == before.end()) {
                    server.ChildrenChanged(parent, true, static_cast<int>(i), now[i]);
                }
            }
            before = now;
        }
        ++it;
    }
}

// Answers from outside come through here, so that SendChanges knows what to compare with later.
std::optional<Node> AccessibleTree::Get(NodeId id) {
    auto node = read(id);
    if (node) remember(*node);
    return node;
}

std::optional<Node> AccessibleTree::read(NodeId id) {
    if (id == desktop_bus::kApplication) {
        Node node;
        node.Role = static_cast<uint32_t>(Role::Application);
        node.States = Bit(State::Enabled) | Bit(State::Sensitive) | Bit(State::Visible) | Bit(State::Showing);
        node.ChildCount = static_cast<int>(windows().size());
        return node;
    }
    toolkit::WindowPtr window;
    if (const Item* item = find(id, &window)) return nodeOf(*item, *window);
    // A row of a list that is not on screen: named by the list, selectable, nothing in it.
    if (codePart(id) != kRow || !window) return std::nullopt;
    const Item* owner = find(makeId(serialPart(id), kWidget, 0));
    if (!owner) return std::nullopt;
    Node node;
    node.Id = id;
    node.Parent = owner->id;
    const int row = indexPart(id);
    const toolkit::Pos origin = window->ScreenOrigin();
    node.WindowX = static_cast<int>(origin.X);
    node.WindowY = static_cast<int>(origin.Y);
    node.Actions = {"click"};
    // Visible and Showing are left out, which is how a reader tells this row from one on screen.
    node.States = Bit(State::Enabled) | Bit(State::Sensitive) | Bit(State::Selectable) | Bit(State::Focusable);
    if (auto* list = dynamic_cast<toolkit::List*>(owner->hit.Source)) {
        // The row number comes out of the identifier, and the list may have become shorter since
        // it was given out, so it is checked before ItemName is asked.
        if (!list->Length || row >= list->Length()) return std::nullopt;
        node.Role = static_cast<uint32_t>(Role::ListItem);
        node.Name = list->ItemName ? list->ItemName(row) : std::string();
        if (list->SelectedRow() == row) node.States |= Bit(State::Selected);
    } else if (auto* tree = dynamic_cast<toolkit::Tree*>(owner->hit.Source)) {
        if (row >= tree->RowCount()) return std::nullopt;
        node.Role = static_cast<uint32_t>(Role::TreeItem);
        const std::string uid = tree->RowNode(row);
        node.Name = tree->NodeName ? tree->NodeName(uid) : uid;
        if (tree->HasSelection() && tree->Selected() == uid) node.States |= Bit(State::Selected);
    } else {
        return std::nullopt;
    }
    return node;
}

std::optional<NodeId> AccessibleTree::ChildAt(NodeId parent, int index) {
    if (index < 0) return std::nullopt;
    if (parent == desktop_bus::kApplication) {
        const auto shown = windows();
        if (static_cast<size_t>(index) >= shown.size()) return std::nullopt;
        return WindowNode(*shown[static_cast<size_t>(index)]);
    }
    toolkit::WindowPtr window;
    const Item* item = find(parent, &window);
    if (!item) return std::nullopt;
    if (item->kind == "list" || item->kind == "tree") {
        if (index >= rowCount(item->hit)) return std::nullopt;
        // This is the identifier idOf gives the row when it is drawn, so a row keeps it while
        // scrolling in and out of view. Lists and trees return before the children are noted
        // below, so their rows cause no child events.
        return makeId(serialPart(item->id), kRow, static_cast<uint64_t>(index));
    }
    if (static_cast<size_t>(index) >= item->children.size()) return std::nullopt;
    // Notes the whole list of children, not just the one asked for; from then on sendChildChanges
    // compares this parent with each new index.
    servedChildren_[parent] = item->children;
    return item->children[static_cast<size_t>(index)];
}

int AccessibleTree::IndexInParent(NodeId id) {
    if (id == desktop_bus::kApplication) return -1;
    const auto shown = windows();
    for (size_t i = 0; i < shown.size(); ++i) {
        if (WindowNode(*shown[i]) == id) return static_cast<int>(i);
    }
    // The row number is the index, matching ChildAt. Row 40 may be the third one drawn, but its
    // index is still 40.
    if (codePart(id) == kRow) return indexPart(id);
    const Item* item = find(id);
    if (!item) return -1;
    const Item* parent = find(item->parent);
    if (!parent) return -1;
    const auto at = std::find(parent->children.begin(), parent->children.end(), id);
    return at == parent->children.end() ? -1 : static_cast<int>(at - parent->children.begin());
}

std::optional<NodeId> AccessibleTree::At(int screenX, int screenY) {
    for (const auto& window : windows()) {
        const toolkit::Pos origin = window->ScreenOrigin();
        const toolkit::Pos at{static_cast<float>(screenX) - origin.X, static_cast<float>(screenY) - origin.Y};
        const toolkit::Size size = window->PixelSize();
        if (at.X < 0 || at.Y < 0 || at.X >= size.Width || at.Y >= size.Height) continue;
        const Index& index = indexOf(window);
        std::optional<NodeId> best;
        // Starts just above the window's own area so that a hit filling the window can still win.
        // A button of 80 by 30 (2400) beats the row of 600 by 40 (24000) around it; with no hit at
        // the point the window is the answer.
        float area = size.Width * size.Height + 1;
        for (const auto& [id, item] : index.items) {
            if (item.kind == "window" || item.kind == "dialog" || !item.hit.Area.Contains(at)) continue;
            const float mine = item.hit.Area.Width * item.hit.Area.Height;
            if (mine <= area) best = id, area = mine;  // the smallest: the deepest
        }
        return best ? best : std::optional<NodeId>(WindowNode(*window));
    }
    return std::nullopt;
}

bool AccessibleTree::DoAction(NodeId id, int action) {
    toolkit::RequestRedraw();  // the questions of a reader draw no frame; what it does, does
    toolkit::WindowPtr window;
    const Item* item = find(id, &window);
    if (!item) {
        // A row not on screen: choosing it selects it (and scrolls it into view).
        if (codePart(id) != kRow || action != 0) return false;
        const Item* owner = find(makeId(serialPart(id), kWidget, 0));
        // The list gets the row number directly, since there is no hit whose state could be
        // consulted.
        return owner && owner->hit.Source && owner->hit.Source->Activate(indexPart(id));
    }
    const toolkit::Hit& hit = item->hit;
    if (item->kind == "list-item" || item->kind == "tree-item" || item->kind == "tree-item+branch") {
        if (action == 1 && item->kind == "tree-item+branch") {
            auto* tree = dynamic_cast<toolkit::Tree*>(hit.Source);
            if (!tree) return false;
            tree->ToggleBranch(tree->RowNode(hit.Row));
            return true;
        }
        return action == 0 && hit.Source && hit.Source->Activate(hit.Row);
    }
    if (action != 0 || !hit.Source || !hit.Enabled || hit.Blocked) return false;
    // Part tells a group which of its options is meant; for rows the branch above passes Row
    // instead.
    return hit.Source->Activate(hit.Part);
}

bool AccessibleTree::SetText(NodeId id, const std::string& text) {
    toolkit::RequestRedraw();
    const Item* item = find(id);
    if (!item || item->hit.Blocked || !item->hit.Enabled) return false;
    auto* entry = dynamic_cast<toolkit::Entry*>(item->hit.Source);
    if (!entry) return false;
    entry->SetText(text);
    return true;
}

bool AccessibleTree::GrabFocus(NodeId id) {
    toolkit::RequestRedraw();
    toolkit::WindowPtr window;
    const Item* item = find(id, &window);
    if (!item) return false;
    // A row takes no focus of its own: the list or tree gets it, then the row is activated so that
    // it becomes the current one.
    if (item->kind == "list-item" || item->kind == "tree-item" || item->kind == "tree-item+branch") {
        const Item* owner = find(item->parent);
        if (!owner || !window->FocusHit(owner->hit)) return false;
        return item->hit.Source->Activate(item->hit.Row);
    }
    return window->FocusHit(item->hit);
}

bool AccessibleTree::SelectChild(NodeId id, int index) {
    toolkit::RequestRedraw();
    const Item* item = find(id);
    if (!item || (item->kind != "list" && item->kind != "tree") || !item->hit.Source) return false;
    // The same call as a click on that row, with the child index used as the row number.
    return item->hit.Source->Activate(index);
}

std::vector<int> AccessibleTree::SelectedChildren(NodeId id) {
    const Item* item = find(id);
    if (!item) return {};
    if (auto* list = dynamic_cast<toolkit::List*>(item->hit.Source); list && list->SelectedRow() >= 0) {
        return {list->SelectedRow()};
    }
    if (auto* tree = dynamic_cast<toolkit::Tree*>(item->hit.Source); tree && tree->HasSelection()) {
        // The selected node may have no row at the moment; RowOf is then negative and nothing is
        // reported as selected.
        const int row = tree->RowOf(tree->Selected());
        if (row >= 0) return {row};
    }
    return {};
}

// Falls back to the window when nothing has the focus or the focused hit has no node, so a reader
// is always given a place to be.
NodeId AccessibleTree::FocusNode(const toolkit::Window& window) {
    auto self = const_cast<toolkit::Window&>(window).shared_from_this();
    const auto focused = window.FocusedHit();
    if (!focused) return WindowNode(window);
    const Index& index = indexOf(self);
    for (const auto& [id, item] : index.items) {
        if (item.hit.Source && toolkit::SameFocusStop(*focused, item.hit) && item.kind != "window") return id;
    }
    return WindowNode(window);
}

}  // namespace ui
