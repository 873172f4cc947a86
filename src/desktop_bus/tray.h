// The panel icon: a status item on the session bus with its menu, for the desktop's panel.
//
// Threads: as the accessibility server. StartTray connects on the calling thread, then one owned
// thread runs a private GLib main context where both objects are registered and every call
// arrives. The icon's status is copied under a lock, so the panel's property reads never wait for
// the user-interface thread; menu calls are handed to it through runOnUi and answered there. The
// update methods and the destructor are called on the user-interface thread. Idle, the bus thread
// sleeps in poll.
//
// The panel finds the icon through a watcher service on the bus. Without one the icon still
// serves and registers when a watcher appears (and again after a watcher restarts).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_bus/atspi.h"  // RunOnUi
#include "util/error.h"

namespace desktop_bus {

// One size of the icon: Width * Height pixels, ARGB32 in network byte order, row by row.
// A pixmap whose byte count does not match its size is not sent.
struct TrayPixmap {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Argb;
    bool operator==(const TrayPixmap&) const = default;
};

struct TrayStatus {
    std::string IconName;  // a themed icon name; the pixmaps are used where it is not found
    std::vector<TrayPixmap> Pixmaps;
    std::string Status = "Active";  // "Passive" | "Active" | "NeedsAttention"
    std::string Tooltip;
    std::string Title;
    bool operator==(const TrayStatus&) const = default;
};

// A menu entry. Ids are the client's, positive and stable while the entry exists; 0 is the root.
struct MenuItem {
    enum Toggle { None, Check };
    int Id = 0;
    std::string Label;  // '_' marks the access key; "__" is a plain underscore
    bool Enabled = true;
    bool Visible = true;
    Toggle ToggleType = None;
    int ToggleState = 0;  // 0 off, 1 on
    bool Separator = false;
    std::vector<int> Children;  // non-empty: a submenu, whose entries Items(Id) gives
};

// The menu, implemented by the client and called on the user-interface thread only.
class TrayMenu {
public:
    virtual ~TrayMenu() = default;
    virtual std::vector<MenuItem> Items(int parentId) = 0;  // children of a node, in order (0 = root)
    virtual std::optional<MenuItem> Item(int id) = 0;
    virtual void Clicked(int id) = 0;
    virtual void Activate() = 0;  // the icon itself was activated
};

// Called on the user-interface thread when a panel appears or goes.
using HostChanged = std::function<void(bool present)>;

class TrayIcon {
public:
    struct Impl;
    explicit TrayIcon(std::unique_ptr<Impl> impl);
    ~TrayIcon();  // unregisters, joins the bus thread, closes the connection (the name goes)
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // The well-known name we own ("org.kde.StatusNotifierItem-<pid>-<n>").
    const std::string& BusName() const;
    // A watcher is on the bus and reports a panel showing registered items: only then does
    // closing the window to the panel leave the user a way back.
    bool HostPresent() const;
    // Waits until a panel is known to be there, at most `timeout`: whether one is. Any thread
    // but the bus thread.
    bool WaitForHost(std::chrono::milliseconds timeout) const;

    // Emits the change signals of the parts that differ from the last status.
    void SetStatus(TrayStatus status);
    // The entries below `parent` changed (added, removed, reordered): panels fetch them again.
    void MenuChanged(int parent);
    // The properties of these entries changed (label, state, toggle): sent to the panels.
    void ItemsChanged(const std::vector<int>& ids);

private:
    std::unique_ptr<Impl> impl_;
};

// Connects to the session bus, owns the icon's name, serves both objects and registers with a
// watcher if one is there. Fails, with nothing left running, when there is no session bus
// answering within a second or the name cannot be owned. Blocks the caller that long at most.
util::Result<std::unique_ptr<TrayIcon>> StartTray(TrayMenu& menu, RunOnUi runOnUi, std::string id, TrayStatus initial,
                                                  HostChanged onHost = {});

}  // namespace desktop_bus
