/*
 * Asks the session bus for the accessibility bus, connects there and exports the tree's nodes as
 * objects made up on demand from their paths. The bus thread turns a path into a node id and
 * queues the call for the user-interface thread. Start-up fills Shared before that thread begins,
 * then waits on a promise until the objects are registered and the registry has accepted the root.
 * Events skip the bus thread and go straight onto the connection.
 */
#include "desktop_bus/atspi.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <gio/gio.h>

#include "desktop_bus/answer.h"
#include "desktop_bus/bus_connect.h"
#include "desktop_bus/interfaces.h"
#include "desktop_bus/text.h"

namespace desktop_bus {

namespace {

constexpr const char* kEventObject = "org.a11y.atspi.Event.Object";
constexpr const char* kEventWindow = "org.a11y.atspi.Event.Window";
constexpr const char* kEventFocus = "org.a11y.atspi.Event.Focus";

// Bus timeouts: the session bus and the registry answer at once when they exist.
constexpr int kConnectTimeoutMs = 1000;
constexpr int kGetAddressTimeoutMs = 1000;
constexpr int kEmbedTimeoutMs = 3000;

// The node a path names: root, the announcer, or a decimal id.
std::optional<NodeId> NodeOfName(std::string_view name) {
    if (name == "root") return kApplication;
    if (name == kAnnouncerName) return kAnnouncer;
    NodeId id = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
    // The whole name must be a number: "12x" stops at the x, and a value too large for NodeId sets
    // ec. The two reserved ids have names of their own, so their decimal forms are refused.
    if (ec != std::errc() || end != name.data() + name.size() || id == kApplication || id == kAnnouncer)
        return std::nullopt;
    return id;
}

// The prefix has 26 characters, so "/org/a11y/atspi/accessible/7" yields "7" from position 27. The
// length test comes first because it keeps the read of path[26] in range.
std::optional<NodeId> NodeOfPath(std::string_view path) {
    std::string_view prefix = kSubtreePath;
    if (path.size() <= prefix.size() + 1 || !path.starts_with(prefix) || path[prefix.size()] != '/')
        return std::nullopt;
    return NodeOfName(path.substr(prefix.size() + 1));
}

// Bus thread: every call is handed to the user-interface thread.
void OnNodeCall(GDBusConnection*, const gchar*, const gchar* path, const gchar* interfaceName, const gchar* methodName,
                GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* shared = static_cast<Shared*>(data);
    auto id = NodeOfPath(path);
    // Shared because std::function needs a copyable target and Call cannot be copied. For a bad
    // path the application's id is a filler: the error goes out before anything reads it.
    auto call = std::make_shared<Call>(invocation, interfaceName, methodName, id.value_or(kApplication));
    if (!id) return call->Error(kErrUnknownObject, "no such object");
    if (shared->stopping.load()) return;  // the call answers with an error as it goes
    // The closure holds Shared as well as the call, so it may run after the server is destroyed.
    // If the queue drops it unrun, the call's destructor sends the error.
    shared->runOnUi([self = shared->shared_from_this(), call] { Answer(*self, *call); });
}

// The readers' bulk query: this server hands objects out on demand only, so the cache is empty
// and the reader asks each object (a list of thousands of rows is never sent whole).
void OnCacheCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methodName, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer) {
    if (std::string_view(methodName) == "GetItems")
        return g_dbus_method_invocation_return_value(invocation, g_variant_new("(a((so)(so)(so)iiassusau))", nullptr));
    g_dbus_method_invocation_return_dbus_error(invocation, kErrFailed, "unhandled method");
}

// With no property handlers, GLib directs property reads and writes to OnNodeCall under the
// interface name org.freedesktop.DBus.Properties, so they reach the user-interface thread as
// methods do.
const GDBusInterfaceVTable kNodeVTable = {OnNodeCall, nullptr, nullptr, {}};
const GDBusInterfaceVTable kCacheVTable = {OnCacheCall, nullptr, nullptr, {}};

// Lists the root alone, since finding the other ids would mean reading the tree on this thread.
// Their paths still work because the subtree is registered with dispatch to unenumerated nodes.
// GLib frees the array, whose second, zeroed slot ends it.
gchar** Enumerate(GDBusConnection*, const gchar*, const gchar*, gpointer) {
    gchar** names = g_new0(gchar*, 2);
    names[0] = g_strdup("root");
    return names;
}

GDBusInterfaceInfo** Introspect(GDBusConnection*, const gchar*, const gchar*, const gchar* node, gpointer) {
    if (node == nullptr) return nullptr;
    auto id = NodeOfName(node);
    if (!id) return nullptr;
    // Which interfaces a node has depends on the tree, which only the user-interface thread
    // reads: every node lists them all and a call to one it lacks is answered with an error.
    GPtrArray* infos = g_ptr_array_new();
    // The root gets all eight interfaces, other nodes the seven without Application. GLib drops a
    // reference on each entry and frees the array, hence the reference taken here.
    for (const char* name : kNodeInterfaces)
        if (*id == kApplication || std::string_view(name) != iface::kApplication)
            g_ptr_array_add(infos, g_dbus_interface_info_ref(iface::Find(name)));
    g_ptr_array_add(infos, nullptr);
    return reinterpret_cast<GDBusInterfaceInfo**>(g_ptr_array_free(infos, FALSE));
}

const GDBusInterfaceVTable* Dispatch(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                     gpointer* outData, gpointer data) {
    *outData = data;
    return &kNodeVTable;
}

const GDBusSubtreeVTable kSubtreeVTable = {Enumerate, Introspect, Dispatch, {}};

util::Result<std::string> AccessibilityBusAddress() {
    auto session = SessionBusAddress();
    if (!session) return std::unexpected(session.error());
    GError* error = nullptr;
    GMainContext* context = g_main_context_new();
    auto conn = ConnectBus(*session, context, kConnectTimeoutMs);
    GVariant* reply = nullptr;
    if (conn) {
        reply = g_dbus_connection_call_sync(*conn, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                            nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                            kGetAddressTimeoutMs, nullptr, &error);
        g_dbus_connection_close_sync(*conn, nullptr, nullptr);
        g_object_unref(*conn);
    }
    // Runs what the closed connection left queued, so nothing holds on to this private context
    // when it is released. Failures to connect or to get a reply are reported after this, sharing
    // the clean-up.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_unref(context);
    if (!conn) return util::Fail("session bus: " + conn.error().message);
    if (reply == nullptr) return util::Fail("asking the session bus for the accessibility bus: " + TakeMessage(error));
    const char* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    std::string result = address;
    g_variant_unref(reply);
    if (result.empty()) return util::Fail("the session bus has no accessibility bus");
    return result;
}

std::string CurrentLocale() {
    const char* locale = std::setlocale(LC_MESSAGES, nullptr);
    return locale != nullptr ? ValidUtf8(locale) : "C";
}

}  // namespace

// The reverse of NodeOfPath: 7 becomes "/org/a11y/atspi/accessible/7" and parses back to 7, so the
// two must change together.
std::string PathOf(NodeId id) {
    if (id == kApplication) return kRootPath;
    if (id == kAnnouncer) return std::string(kSubtreePath) + "/" + kAnnouncerName;
    return std::string(kSubtreePath) + "/" + std::to_string(id);
}

struct AccessibilityServer::Impl {
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    BusLoop worker;  // stopped first thing in the destructor: its thread uses the other members

    // The flag goes up before the join so that calls arriving while the thread winds down are
    // refused instead of queued. The user-interface thread waits here for the bus thread, so
    // runOnUi has to queue its work and return; if it waited for the work to run, both threads
    // would hang.
    ~Impl() {
        shared->tree.store(nullptr);
        shared->stopping.store(true);
        worker.Stop();
    }

    // The bus thread: registers the objects, joins the desktop, serves until told to quit.
    void Run(std::promise<util::Result<void>>& ready) {
        // GLib delivers a registration's callbacks to the context that is the thread's default at
        // that moment, so this must come before the objects are registered.
        g_main_context_push_thread_default(worker.context);
        GError* error = nullptr;
        Shared* s = shared.get();
        guint subtree =
            g_dbus_connection_register_subtree(s->conn, kSubtreePath, &kSubtreeVTable,
                                               G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES, s, nullptr, &error);
        guint cache = 0;
        // Skipped after a failure, because error must still be null when it is handed to another
        // GLib call.
        if (subtree != 0)
            cache = g_dbus_connection_register_object(s->conn, kCachePath, iface::Find(iface::kCache), &kCacheVTable,
                                                      nullptr, nullptr, &error);
        util::Result<void> result;
        if (subtree == 0 || cache == 0)
            result = util::Fail("registering the accessible objects: " + TakeMessage(error));
        if (result) {
            // Joining comes after registering, so the root exists by the time the registry learns
            // of it. Requests that arrive during this blocking call wait in the context until the
            // loop runs.
            GVariant* reply = g_dbus_connection_call_sync(
                s->conn, kRegistry, kRootPath, "org.a11y.atspi.Socket", "Embed",
                g_variant_new("((so))", s->busName.c_str(), kRootPath), G_VARIANT_TYPE("((so))"),
                G_DBUS_CALL_FLAGS_NONE, kEmbedTimeoutMs, nullptr, &error);
            if (reply == nullptr) {
                result = util::Fail("joining the accessibility desktop: " + TakeMessage(error));
            } else {
                const char *bus = nullptr, *path = nullptr;
                g_variant_get(reply, "((&s&o))", &bus, &path);
                {
                    std::lock_guard lock(s->mu);
                    s->parentBus = bus;
                    s->parentPath = path;
                }
                g_variant_unref(reply);
            }
        }
        // Read before the result is moved away. A failed start skips the loop and falls through to
        // the same clean-up as a normal stop.
        bool ok = result.has_value();
        ready.set_value(std::move(result));
        if (ok) g_main_loop_run(worker.loop);
        if (cache != 0) g_dbus_connection_unregister_object(s->conn, cache);
        if (subtree != 0) g_dbus_connection_unregister_subtree(s->conn, subtree);
        g_dbus_connection_close_sync(s->conn, nullptr, nullptr);
        // Calls already queued here answer with an error, the connection's closing notice is
        // delivered; then nothing refers to the context.
        while (g_main_context_iteration(worker.context, FALSE)) {
        }
        g_main_context_pop_thread_default(worker.context);
    }
};

AccessibilityServer::AccessibilityServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AccessibilityServer::~AccessibilityServer() = default;

const std::string& AccessibilityServer::BusName() const { return impl_->shared->busName; }

util::Result<std::unique_ptr<AccessibilityServer>> StartAccessibility(Tree& tree, RunOnUi runOnUi,
                                                                      std::string appName) {
    auto address = AccessibilityBusAddress();
    if (!address) return util::Wrap("accessibility: ", address.error());
    auto impl = std::make_unique<AccessibilityServer::Impl>();
    auto connected = ConnectBus(*address, impl->worker.context, kConnectTimeoutMs);
    if (!connected)
        return util::Fail("accessibility: connecting to the accessibility bus: " + connected.error().message);
    GDBusConnection* conn = *connected;

    // Filled before the thread starts, so the bus thread can read these fields without a lock.
    // Shared takes over the reference from ConnectBus and drops it in its destructor.
    Shared& s = *impl->shared;
    s.conn = conn;
    s.tree.store(&tree);
    s.runOnUi = std::move(runOnUi);
    s.busName = g_dbus_connection_get_unique_name(conn);
    s.appName = std::move(appName);
    s.locale = CurrentLocale();

    std::promise<util::Result<void>> ready;
    auto started = ready.get_future();
    impl->worker.thread = std::thread([&impl = *impl, &ready] { impl.Run(ready); });
    auto result = started.get();
    if (!result) return util::Wrap("accessibility: ", result.error());  // ~Impl joins and closes
    return std::make_unique<AccessibilityServer>(std::move(impl));
}

// Events. g_dbus_connection_emit_signal may be called from any thread.

namespace {

// Sends a signal with no destination, so it is broadcast to whoever subscribed. The variant takes
// over data's floating reference, so callers must not release it. The null leaves the closing
// dictionary empty, and a failed send is ignored.
void Emit(Shared& s, NodeId id, const char* in, const char* member, const char* detail, int d1, int d2,
          GVariant* data) {
    g_dbus_connection_emit_signal(s.conn, nullptr, PathOf(id).c_str(), in, member,
                                  g_variant_new("(siiva{sv})", detail, d1, d2, data, nullptr), nullptr);
}

}  // namespace

void AccessibilityServer::Focus(NodeId id) {
    Shared& s = *impl_->shared;
    Emit(s, id, kEventObject, "StateChanged", "focused", 1, 0, g_variant_new_int32(0));
    Emit(s, id, kEventFocus, "Focus", "", 0, 0, g_variant_new_int32(0));
}

void AccessibilityServer::StateChanged(NodeId id, State state, bool on) {
    std::string name(StateName(state));
    if (!name.empty())
        Emit(*impl_->shared, id, kEventObject, "StateChanged", name.c_str(), on ? 1 : 0, 0, g_variant_new_int32(0));
}

void AccessibilityServer::NameChanged(NodeId id, const std::string& name) {
    Emit(*impl_->shared, id, kEventObject, "PropertyChange", "accessible-name", 0, 0, Str(name));
}

void AccessibilityServer::DescriptionChanged(NodeId id, const std::string& description) {
    Emit(*impl_->shared, id, kEventObject, "PropertyChange", "accessible-description", 0, 0, Str(description));
}

// The child's reference is built from its id without looking at the tree, so a removed node can
// still be named. The announcer comes last among the application's children and does not shift the
// client's indexes.
void AccessibilityServer::ChildrenChanged(NodeId parent, bool added, int index, NodeId child) {
    Shared& s = *impl_->shared;
    Emit(s, parent, kEventObject, "ChildrenChanged", added ? "add" : "remove", index, 0, s.Ref(child));
}

void AccessibilityServer::Window(NodeId id, WindowEvent event, const std::string& name) {
    // Indexed by WindowEvent, so the order must match the enum: Deactivate is 2 and picks
    // "Deactivate".
    static constexpr const char* kMembers[] = {"Create", "Activate", "Deactivate", "Destroy"};
    Emit(*impl_->shared, id, kEventWindow, kMembers[static_cast<int>(event)], "", 0, 0, Str(name));
}

void AccessibilityServer::Announce(const std::string& text, Politeness politeness) {
    Shared& s = *impl_->shared;
    std::string valid = ValidUtf8(text);
    // Stored before the events go out, so a reader that asks back on receiving one finds the new
    // text.
    std::string old = std::exchange(s.announcement, valid);
    s.politeness = politeness;
    Emit(s, kApplication, kEventObject, "Announcement", "", static_cast<int>(politeness), 0, Str(valid));
    // The live-region path: the status line's text is replaced by the announcement.
    Emit(s, kAnnouncer, kEventObject, "PropertyChange", "accessible-name", 0, 0, Str(valid));
    // Lengths count code points, not bytes. Announcing "3 hits" after "Saved" sends a delete at 0
    // of length 5, then an insert at 0 of length 6; the first announcement has nothing to delete.
    if (!old.empty())
        Emit(s, kAnnouncer, kEventObject, "TextChanged", "delete", 0, static_cast<int>(CodePoints(old).size()),
             Str(old));
    Emit(s, kAnnouncer, kEventObject, "TextChanged", "insert", 0, static_cast<int>(CodePoints(valid).size()),
         Str(valid));
}

}  // namespace desktop_bus
