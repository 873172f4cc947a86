// Reaching the session bus with bounded waits: a bus that accepts the connection but never
// answers would otherwise hold the caller for GDBus's 25 s.
#pragma once

#include <string>
#include <thread>

#include <gio/gio.h>

#include "util/error.h"

namespace desktop_bus {

// The session bus's address: the environment's, else the user's runtime directory's socket.
util::Result<std::string> SessionBusAddress();

// Connects to the message bus at `address`, giving up after `timeoutMs`. The connection belongs
// to `context` (its notices are queued there): whoever closes it iterates that context afterwards.
util::Result<GDBusConnection*> ConnectBus(const std::string& address, GMainContext* context, int timeoutMs);

// A private main context, its loop, and the owned thread that runs the loop: where each server
// here does its bus work. Destroyed, it stops the thread and frees the context and the loop.
struct BusLoop {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;

    BusLoop() = default;
    BusLoop(const BusLoop&) = delete;
    BusLoop& operator=(const BusLoop&) = delete;
    ~BusLoop();
    // Quits the loop from inside it (a quit before the loop runs would be lost) and joins the
    // thread. Nothing when the thread is not running.
    void Stop();
};

// The error's text; frees it.
std::string TakeMessage(GError* error);

}  // namespace desktop_bus
