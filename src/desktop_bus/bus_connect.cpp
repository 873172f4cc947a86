/*
 * Finds the session bus address, opens a bus connection within a time limit, and stops the thread
 * that runs a private main loop. ConnectBus turns GLib's asynchronous connect into a blocking one
 * by running the given context itself, so no other thread may be running that context meanwhile.
 * Failures come back as text, with the GLib error behind them released.
 */
#include "desktop_bus/bus_connect.h"

#include <cstdlib>
#include <filesystem>

namespace desktop_bus {

std::string TakeMessage(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}

util::Result<std::string> SessionBusAddress() {
    const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (env != nullptr && *env != '\0') return std::string(env);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        std::error_code ec;
        std::filesystem::path bus = std::filesystem::path(runtime) / "bus";
        // With XDG_RUNTIME_DIR set to /run/user/1000 this gives "unix:path=/run/user/1000/bus".
        // Passing ec keeps exists from throwing; a path that cannot be checked counts as no bus.
        if (std::filesystem::exists(bus, ec)) return "unix:path=" + bus.string();
    }
    return util::Fail("no session bus");
}

util::Result<GDBusConnection*> ConnectBus(const std::string& address, GMainContext* context, int timeoutMs) {
    struct Pending {
        GDBusConnection* conn = nullptr;
        GError* error = nullptr;
        bool done = false;
    } pending;
    g_main_context_push_thread_default(context);
    GCancellable* cancel = g_cancellable_new();
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            p->conn = g_dbus_connection_new_for_address_finish(result, &p->error);
            p->done = true;
        },
        &pending);
    GSource* timeout = g_timeout_source_new(static_cast<guint>(timeoutMs));
    g_source_set_callback(
        timeout,
        [](gpointer c) {
            g_cancellable_cancel(static_cast<GCancellable*>(c));
            return G_SOURCE_REMOVE;
        },
        cancel, nullptr);
    // The wait below ends with the callback, not with the timer: a timed-out connect must still
    // finish as cancelled, because the callback writes to pending on this stack.
    g_source_attach(timeout, context);
    while (!pending.done) g_main_context_iteration(context, TRUE);
    // Destroyed before cancel is released, since the source holds it as a plain pointer.
    g_source_destroy(timeout);
    g_source_unref(timeout);
    g_object_unref(cancel);
    g_main_context_pop_thread_default(context);
    if (pending.conn != nullptr) return pending.conn;
    if (pending.error != nullptr && g_error_matches(pending.error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(pending.error);
        return util::Fail("no answer within " + std::to_string(timeoutMs) + " ms");
    }
    return util::Fail(TakeMessage(pending.error));
}

BusLoop::~BusLoop() {
    Stop();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
}

void BusLoop::Stop() {
    if (!thread.joinable()) return;
    // A direct quit would be lost if the loop had not started yet, whereas a source stays in the
    // context until it is run.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer l) {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_source_attach(quit, context);
    g_source_unref(quit);
    thread.join();
}

}  // namespace desktop_bus
