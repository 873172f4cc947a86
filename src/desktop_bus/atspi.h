// The accessibility server: serves the client's Tree to screen readers on the accessibility
// bus, and sends the events the client reports.
//
// Threads: Start connects on the calling thread, then one owned thread runs a private GLib main
// context in which every object is registered, so calls arrive there. A call that needs the tree
// is handed to the user-interface thread through runOnUi, which reads the tree and answers the
// call itself; the user-interface thread never waits for the bus thread. Idle, the bus thread
// sleeps in poll. The event methods and the destructor are called on the user-interface thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "desktop_bus/accessible.h"
#include "util/error.h"

namespace desktop_bus {

using RunOnUi = std::function<void(std::function<void()>)>;

enum class WindowEvent { Create, Activate, Deactivate, Destroy };
enum class Politeness : int { Polite = 1, Assertive = 2 };  // the bus's live-region numbers

// A node the server adds as the application's last child: a status line whose name is the last
// announcement, for readers that follow live regions but not announcement events.
inline constexpr NodeId kAnnouncer = ~NodeId{0};

class AccessibilityServer {
public:
    struct Impl;
    explicit AccessibilityServer(std::unique_ptr<Impl> impl);
    ~AccessibilityServer();  // stops: unregisters, joins the bus thread, closes the connection
    AccessibilityServer(const AccessibilityServer&) = delete;
    AccessibilityServer& operator=(const AccessibilityServer&) = delete;

    // Our unique name on the accessibility bus (":1.23").
    const std::string& BusName() const;

    void Focus(NodeId id);
    void StateChanged(NodeId id, State state, bool on);
    void NameChanged(NodeId id, const std::string& name);
    void DescriptionChanged(NodeId id, const std::string& description);
    void ChildrenChanged(NodeId parent, bool added, int index, NodeId child);
    void Window(NodeId id, WindowEvent event, const std::string& name);
    void Announce(const std::string& text, Politeness politeness = Politeness::Polite);

private:
    std::unique_ptr<Impl> impl_;
};

// Connects to the accessibility bus (its address from the session bus), serves the tree and
// places the application on the readers' desktop. Fails, with nothing left running, when there
// is no session bus or accessibility bus answering within a second each, or no registry within
// three (it may have to be started first). Blocks the caller that long at most.
util::Result<std::unique_ptr<AccessibilityServer>> StartAccessibility(Tree& tree, RunOnUi runOnUi, std::string appName);

// Object path of a node: .../accessible/root for the application, .../accessible/<id> others.
std::string PathOf(NodeId id);

}  // namespace desktop_bus
