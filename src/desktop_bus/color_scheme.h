// The desktop's colour-scheme preference, read from the desktop portal's settings and followed
// as it changes.
//
// Threads: as the panel icon. WatchColorScheme connects on the calling thread, then one owned
// thread runs a private GLib main context where every read answer and change notice arrives;
// the values are handed to the user-interface thread through runOnUi. Reads are asynchronous
// on the bus thread, so a slow or silent portal holds nothing but that read, and that for about
// a second. Idle, the bus thread sleeps in poll.
//
// What is reported: the value read at start, once, whatever came of the read (NoPreference when
// there is no portal, it does not answer, or it does not know the setting); then every change
// the portal announces for the setting. A portal that appears later (started or restarted) is
// read again, and its value reported when it differs from the last one. A portal that goes
// leaves the last value standing: the user's preference did not change with it.
#pragma once

#include <functional>
#include <memory>

#include "desktop_bus/atspi.h"  // RunOnUi
#include "util/error.h"

namespace desktop_bus {

// The portal's numbers.
enum class ColorScheme { NoPreference = 0, Dark = 1, Light = 2 };

class ColorSchemeWatch {
public:
    struct Impl;
    explicit ColorSchemeWatch(std::unique_ptr<Impl> impl);
    // Joins the bus thread and closes the connection. On the user-interface thread: a value
    // already handed over but not yet run is dropped, so `changed` is never called afterwards.
    ~ColorSchemeWatch();
    ColorSchemeWatch(const ColorSchemeWatch&) = delete;
    ColorSchemeWatch& operator=(const ColorSchemeWatch&) = delete;

private:
    std::unique_ptr<Impl> impl_;
};

// Connects to the session bus, asks the portal for the current preference (starting it if the
// bus can) and follows its changes; `changed` runs on the user-interface thread. Fails, with
// nothing left running, when there is no session bus answering within a second. Blocks the
// caller that long at most; the read itself never blocks it.
util::Result<std::unique_ptr<ColorSchemeWatch>> WatchColorScheme(RunOnUi runOnUi,
                                                                 std::function<void(ColorScheme)> changed);

}  // namespace desktop_bus
