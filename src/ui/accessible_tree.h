// The client's windows as a screen reader sees them: the accessibility bus's tree (see
// desktop_bus/accessible.h) read from what every window's last frame drew (toolkit::Hit).
//
// application → windows (main window, output windows) → their dialogs → widgets; a list or a tree
// → its rows → the widgets drawn in a row. A list tells its full row count; a row that is not on
// screen is made on demand from the list's row names. Nothing is walked per frame: a window's
// last frame is indexed on the first question after it, once.
//
// Node identifiers stay the same while the widget lives: a serial number per widget (and per
// window), the kind of node, and the option or row.
//
// Threads: user-interface thread only (the accessibility server calls it there).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop_bus/accessible.h"
#include "desktop_bus/atspi.h"
#include "toolkit/app.h"
#include "toolkit/window.h"

namespace ui {

class AccessibleTree : public desktop_bus::Tree {
public:
    explicit AccessibleTree(toolkit::AppPtr app) : app_(std::move(app)) {}

    std::optional<desktop_bus::Node> Get(desktop_bus::NodeId id) override;
    std::optional<desktop_bus::NodeId> ChildAt(desktop_bus::NodeId parent, int index) override;
    int IndexInParent(desktop_bus::NodeId id) override;
    std::optional<desktop_bus::NodeId> At(int screenX, int screenY) override;
    bool DoAction(desktop_bus::NodeId id, int action) override;
    bool SetText(desktop_bus::NodeId id, const std::string& text) override;
    bool GrabFocus(desktop_bus::NodeId id) override;
    bool SelectChild(desktop_bus::NodeId id, int index) override;
    std::vector<int> SelectedChildren(desktop_bus::NodeId id) override;

    // Tells `server` how the nodes of the `changed` widgets differ from what the reader last read
    // of them (name, description, states), after a frame of `window` showed the change; takes the
    // widgets that frame showed out of `changed`.
    void SendChanges(const toolkit::Window& window, std::set<const toolkit::Widget*>& changed,
                     desktop_bus::AccessibilityServer& server);

    // The node of a window, and of what has the keyboard focus in it (none: the window's).
    desktop_bus::NodeId WindowNode(const toolkit::Window& window);
    // The node of the window's `layer`-th dialog (1 the first).
    desktop_bus::NodeId DialogNode(const toolkit::Window& window, int layer);
    // Where a window stands among the application's children; -1 when not shown.
    int WindowIndex(const toolkit::Window& window) const;
    desktop_bus::NodeId FocusNode(const toolkit::Window& window);

private:
    struct Item {
        desktop_bus::NodeId id = 0, parent = 0;
        toolkit::Hit hit;
        std::string kind;  // the node's own kind: a hit's, or "window", "dialog", "row"
        std::string name;  // when not the hit's text: an entry's form label
        std::string description;
        bool busy = false;  // a row showing a busy bar (its tunnel is starting)
        std::vector<desktop_bus::NodeId> children;
    };
    struct Index {
        uint64_t frame = ~uint64_t{0};
        std::map<desktop_bus::NodeId, Item> items;
    };

    uint64_t serialOf(const void* object, const std::weak_ptr<const void>& alive);
    desktop_bus::NodeId idOf(const toolkit::Hit& hit, toolkit::Window& window, size_t position);
    Index& indexOf(const toolkit::WindowPtr& window);
    // The window whose node or descendant `id` is; null when none.
    toolkit::WindowPtr windowOf(desktop_bus::NodeId id);
    const Item* find(desktop_bus::NodeId id, toolkit::WindowPtr* window = nullptr);
    desktop_bus::Node nodeOf(const Item& item, const toolkit::Window& window);
    std::vector<toolkit::WindowPtr> windows() const;

    toolkit::AppPtr app_;
    struct Serial {
        std::weak_ptr<const void> alive;
        uint64_t number = 0;
    };
    std::map<const void*, Serial> serials_;
    uint64_t nextSerial_ = 1;
    std::map<const toolkit::Window*, Index> indexes_;
    // What the reader was last told of a node.
    struct Said {
        std::string name, description;
        uint64_t states = 0;
    };
    std::map<desktop_bus::NodeId, Said> said_;
    // The children the reader was handed, by parent (lists and trees not: their rows are many).
    std::map<desktop_bus::NodeId, std::vector<desktop_bus::NodeId>> servedChildren_;
    void sendChildChanges(const Index& index, desktop_bus::AccessibilityServer& server);
    void remember(const desktop_bus::Node& node);
    std::optional<desktop_bus::Node> read(desktop_bus::NodeId id);
};

}  // namespace ui
