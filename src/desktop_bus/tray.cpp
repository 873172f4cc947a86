/*
 * Puts a panel icon and its menu on a private session-bus connection as two objects, and registers
 * the icon with the desktop's watcher. StartTray connects, fills the shared state, starts the bus
 * thread and waits until that thread has registered the objects and owns the name. Icon properties
 * are answered on the bus thread from a status kept under a lock; calls that need the menu are
 * passed to the user-interface thread and answered there. Updates go the other way: new state is
 * stored first, then a signal tells the panel to read again. Queued tasks share ownership of the
 * state, so they may outlive the icon.
 */
#include "desktop_bus/tray.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <unistd.h>

#include "desktop_bus/bus_connect.h"
#include "desktop_bus/tray_menu.h"

namespace desktop_bus {

namespace {

// The path is fixed by convention: registration sends the watcher only our bus name, and it looks
// for the item here.
constexpr const char* kItemPath = "/StatusNotifierItem";
// Free to choose, unlike the item's path, because the panel learns it from the item's Menu
// property.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kErrFailed = "org.freedesktop.DBus.Error.Failed";
constexpr const char* kErrInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

// The session bus and its own service answer at once when they exist; a watcher may be busy,
// and nothing waits for it.
constexpr int kConnectTimeoutMs = 1000;
// Counts towards StartTray's blocking time, since its caller waits for the bus thread to own the
// name. With the connection's own limit, a start can take about two seconds at worst.
constexpr int kRequestNameTimeoutMs = 1000;
// May be long because these calls are asynchronous and are cancelled at stop, so neither thread is
// held by a slow watcher.
constexpr int kWatcherTimeoutMs = 5000;

// GDBus checks incoming arguments against these types, which is why the handlers below unpack them
// without testing the type first. Replies must fit too: GetLayout answers "(u(ia{sv}av))", a
// revision followed by one nested entry. A property or method added here also needs its branch in
// the matching handler, or callers get that handler's final error.
constexpr const char* kXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// Parsed at the first call, once even if two threads race for it. The reference is never released,
// so the interface records that InterfaceInfo returns stay valid for the whole process.
GDBusNodeInfo* Introspection() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    return info;
}

GDBusInterfaceInfo* InterfaceInfo(const char* name) { return g_dbus_node_info_lookup_interface(Introspection(), name); }

// A call answered on the user-interface thread. Dropped unanswered (the queue went away), it
// answers with an error so the caller does not wait for its timeout.
struct Pending {
    // Not null exactly while the call is still unanswered. Return and Fail empty it before they
    // hand it to GDBus, which takes over the reference, so the destructor cannot answer a second
    // time.
    GDBusMethodInvocation* invocation;
    explicit Pending(GDBusMethodInvocation* inv) : invocation(inv) {}
    ~Pending() {
        if (invocation != nullptr) Fail(kErrFailed, "the menu is gone");
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    // Null is the right value for a method without out arguments. A value fresh from g_variant_new
    // is floating and is consumed here, so the caller does not release it.
    void Return(GVariant* value) { g_dbus_method_invocation_return_value(std::exchange(invocation, nullptr), value); }
    void Fail(const char* name, const std::string& text) {
        g_dbus_method_invocation_return_dbus_error(std::exchange(invocation, nullptr), name, text.c_str());
    }
};

// "&s" lends a pointer into the variant and emplace_back copies the text, so the result stays
// valid after the array is released. Order and duplicates are kept.
std::vector<std::string> Strings(GVariant* as) {
    std::vector<std::string> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, as);
    const char* s = nullptr;
    while (g_variant_iter_next(&iter, "&s", &s)) out.emplace_back(s);
    return out;
}

std::vector<int> Ints(GVariant* ai) {
    std::vector<int> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, ai);
    gint32 i = 0;
    while (g_variant_iter_next(&iter, "i", &i)) out.push_back(i);
    return out;
}

// Returns a floating value for the caller to hand on. An image whose size and data disagree is
// left out and the others are still sent: 22 by 22 pixels needs exactly 22 * 22 * 4 = 1936 bytes.
// The product is computed in size_t, after the signs are checked, because it could overflow an
// int.
GVariant* Pixmaps(const std::vector<TrayPixmap>& pixmaps) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    for (const TrayPixmap& p : pixmaps) {
        // A panel trusts the size: a short buffer would be read past its end.
        if (p.Width <= 0 || p.Height <= 0 ||
            p.Argb.size() != static_cast<size_t>(p.Width) * static_cast<size_t>(p.Height) * 4)
            continue;
        // Copies the bytes, so the variant does not depend on the pixmap afterwards. "@ay" then
        // places this finished array in the structure and takes over its floating reference.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.Argb.data(), p.Argb.size(), 1);
        g_variant_builder_add(&b, "(ii@ay)", p.Width, p.Height, bytes);
    }
    // The type given at the start makes this valid even with no image in it: the result is an
    // empty array of the right type, which is how "no icon" is sent.
    return g_variant_builder_end(&b);
}

// Returns one of its own literals, never a pointer into the argument, so the result may outlive
// the status it came from. Anything else, an empty string or different capitals included, becomes
// "Active".
const char* ValidStatus(const std::string& status) {
    for (const char* s : {"Passive", "Active", "NeedsAttention"})
        if (status == s) return s;
    return "Active";
}

// GVariant strings must be valid UTF-8. Text that is not, or that holds a NUL byte, becomes empty
// as a whole; it is not repaired as ValidUtf8 does.
std::string Utf8(const std::string& text) {
    return g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr) ? text : std::string();
}

}  // namespace

// What the bus thread and the user-interface thread share. The bus thread reads the status under
// the lock; the menu is used on the user-interface thread only and is cleared there at stop.
struct TrayShared : std::enable_shared_from_this<TrayShared> {
    // Set before the bus thread starts and cleared by that thread as it ends. In between, both
    // threads send on it, which GDBus allows.
    GDBusConnection* conn = nullptr;
    RunOnUi runOnUi;
    TrayMenu* menu = nullptr;  // user-interface thread
    HostChanged onHost;        // user-interface thread
    // Tells the bus thread to hand over no more work. Tasks already queued are stopped by the
    // cleared menu pointer instead.
    std::atomic<bool> stopping{false};
    std::atomic<bool> host{false};
    // This and the id are written before the bus thread starts and never again, so reading them
    // needs no lock.
    std::string busName;
    std::string id;
    // Goes out with each layout and each layout signal, so the panel can tell which state of the
    // menu it has.
    uint32_t revision = 0;  // user-interface thread

    std::mutex mu;
    TrayStatus status;                  // guarded by mu
    std::condition_variable hostKnown;  // with mu: `host` turned true

    // Bus thread.
    GCancellable* cancel = g_cancellable_new();
    // Subscription numbers; 0 means not subscribed, which teardown relies on when the start failed
    // early.
    guint hostSignals[2] = {0, 0};

    ~TrayShared() { g_object_unref(cancel); }

    // Only a change passes: the flag is swapped and an equal old value ends the call. It starts
    // false, so "no watcher" at start is silent; true, true, false gives two notices. The flag is
    // set before waiters are woken, so they see the new value when they check again.
    void SetHost(bool present) {
        if (stopping.load() || host.exchange(present) == present) return;
        {
            std::lock_guard lock(mu);  // a waiter between its check and its sleep still hears it
        }
        hostKnown.notify_all();
        // The task holds a share of the state and looks at the menu when it runs, not when it is
        // queued. A notice that arrives after the icon was destroyed therefore does nothing.
        runOnUi([self = shared_from_this(), present] {
            if (self->menu != nullptr && self->onHost) self->onHost(present);
        });
    }

    // With no destination the signal goes to whoever subscribed. Floating args are consumed, null
    // stands for a signal without arguments, and a failed send is ignored.
    void Emit(const char* path, const char* in, const char* member, GVariant* args) {
        g_dbus_connection_emit_signal(conn, nullptr, path, in, member, args, nullptr);
    }
};

namespace {

// Watcher: registration and whether a panel is there.

void ReadHostRegistered(TrayShared* s) {
    // The answer is delivered in the context that was the thread's default when the call was made.
    // Run pushes its own and the callers are callbacks in it, so the answer arrives on the bus
    // thread too.
    g_dbus_connection_call(
        s->conn, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kWatcherTimeoutMs, s->cancel,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // A cancelled call also ends here as null, before the shared state is used. The plain
            // pointer in data stays valid because Run finishes pending calls before it returns,
            // and Impl keeps the state until then.
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (reply == nullptr) return;  // no watcher, or it is gone: its vanishing says so
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            // An answer of another type counts as no panel.
            bool present = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
            g_variant_unref(value);
            g_variant_unref(reply);
            static_cast<TrayShared*>(data)->SetHost(present);
        },
        s);
}

// Runs when a watcher is found at start and again whenever one takes the name later. A restarted
// watcher knows nothing of earlier items, so the registration has to be repeated each time.
void OnWatcherAppeared(GDBusConnection* conn, const gchar*, const gchar*, gpointer data) {
    auto* s = static_cast<TrayShared*>(data);
    // No callback is given, so a refused registration goes unnoticed here. Whether a panel is
    // present is asked separately, right after it on the same connection.
    g_dbus_connection_call(conn, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", s->busName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           kWatcherTimeoutMs, s->cancel, nullptr, nullptr);
    ReadHostRegistered(s);
}

// Also called at start when no watcher is running; SetHost drops that repeat of the initial state.
void OnWatcherVanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<TrayShared*>(data)->SetHost(false);
}

void OnHostSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
    // A panel came or went; another may still be there: ask.
    ReadHostRegistered(static_cast<TrayShared*>(data));
}

// The status item's object.

GVariant* ItemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                       gpointer data) {
    // Runs on the bus thread while SetStatus may be replacing the status on another. The lock is
    // held until the return value is built, and the variant has its own copies by then.
    auto* s = static_cast<TrayShared*>(data);
    std::string_view p = name;
    std::lock_guard lock(s->mu);
    const TrayStatus& st = s->status;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(s->id.c_str());
    if (p == "Title") return g_variant_new_string(st.Title.c_str());
    if (p == "Status") return g_variant_new_string(ValidStatus(st.Status));
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string(st.IconName.c_str());
    if (p == "IconPixmap") return Pixmaps(st.Pixmaps);
    if (p == "OverlayIconName" || p == "AttentionIconName") return g_variant_new_string("");
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return Pixmaps({});
    // The fields are icon name, icon images, title and text. The title is the icon's own, which is
    // why SetStatus announces a new tooltip when only the title changed.
    if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", Pixmaps({}), st.Title.c_str(), st.Tooltip.c_str());
    // False tells the panel that a plain click should call Activate and not just open the menu.
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    // GDBus turns away undeclared names by itself and each declared one is handled above, so this
    // serves a property added to the XML alone. A getter that returns null must set the error.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

void ItemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
              GDBusMethodInvocation* invocation, gpointer data) {
    auto* s = static_cast<TrayShared*>(data);
    // The click is queued and the call answered at once, so the panel does not wait for the window
    // to react. The pointer position in the arguments is not used.
    if (std::string_view(method) == "Activate" && !s->stopping.load()) {
        s->runOnUi([self = s->shared_from_this()] {
            if (self->menu != nullptr) self->menu->Activate();
        });
    }
    // The others are the panel's to handle: it shows our menu itself.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The menu's object.

GVariant* MenuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                       gpointer) {
    // Constants only, so neither the shared state nor its lock is needed. The null list with
    // length 0 gives an empty string array.
    std::string_view p = name;
    if (p == "Version") return g_variant_new_uint32(3);
    if (p == "TextDirection") return g_variant_new_string("ltr");
    if (p == "Status") return g_variant_new_string("normal");
    if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

// On the user-interface thread: answers a menu call from the client's menu.
void AnswerMenu(TrayShared& s, const std::string& method, GVariant* params, Pending& call) {
    // The caller has checked that the menu is there, and both run on the thread that clears it, so
    // it stays valid throughout. Each path below answers the call exactly once.
    TrayMenu& menu = *s.menu;
    if (method == "GetLayout") {
        gint32 parent = 0, depth = 0;
        GVariant* names = nullptr;
        // "@as" gives a reference of our own, which has to be released. Strings copies the names,
        // so the array is released right after use, on the failing path as well.
        g_variant_get(params, "(ii@as)", &parent, &depth, &names);
        GVariant* layout = traymenu::Layout(menu, parent, depth, Strings(names));
        g_variant_unref(names);
        if (layout == nullptr) return call.Fail(kErrInvalidArgs, "no menu entry " + std::to_string(parent));
        // The revision and the layout are read in one go on the thread that changes both, so the
        // number belongs to exactly this tree.
        return call.Return(g_variant_new("(u@(ia{sv}av))", s.revision, layout));
    }
    if (method == "GetGroupProperties") {
        GVariant *ids = nullptr, *names = nullptr;
        g_variant_get(params, "(@ai@as)", &ids, &names);
        auto wanted = Strings(names);
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
        // Unknown ids are passed over, not reported: asked for 1, 2 and 99 with no entry 99, the
        // reply lists two entries.
        for (int id : Ints(ids)) {
            // Id 0 is the menu's root in this protocol. It is answered from an item made up here
            // with a non-empty child list, not looked up in the client's menu.
            if (id == 0) {
                MenuItem root;
                root.Children = {0};
                g_variant_builder_add(&b, "(i@a{sv})", 0, traymenu::Properties(root, wanted));
            } else if (auto item = menu.Item(id)) {
                g_variant_builder_add(&b, "(i@a{sv})", id, traymenu::Properties(*item, wanted));
            }
        }
        g_variant_unref(ids);
        g_variant_unref(names);
        return call.Return(g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
    }
    if (method == "GetProperty") {
        gint32 id = 0;
        const char* name = nullptr;
        // "&s" lends the name from params, which the queued task keeps alive until the call has
        // been answered.
        g_variant_get(params, "(i&s)", &id, &name);
        auto item = menu.Item(id);
        if (!item) return call.Fail(kErrInvalidArgs, "no menu entry " + std::to_string(id));
        GVariant* value = traymenu::Property(*item, name);
        if (value == nullptr) return call.Fail(kErrInvalidArgs, std::string("no property ") + name);
        return call.Return(g_variant_new("(v)", value));
    }
    // Events: a click on an entry the user could not click (gone, hidden, disabled) does nothing.
    auto click = [&](int id, const char* event) {
        // Looked up again at the moment of the event, because the panel may still be showing an
        // older menu. The result says whether the entry exists, not whether it was clicked: a
        // disabled entry gives true and no click. Events other than "clicked" are accepted without
        // effect, and an entry with children only opens its submenu.
        auto item = menu.Item(id);
        if (!item) return false;
        if (std::string_view(event) == "clicked" && item->Enabled && item->Visible && !item->Separator &&
            item->Children.empty())
            menu.Clicked(id);
        return true;
    };
    if (method == "Event") {
        gint32 id = 0;
        const char* event = nullptr;
        // The two nulls skip the event's data and timestamp.
        g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
        if (!click(id, event)) return call.Fail(kErrInvalidArgs, "no menu entry " + std::to_string(id));
        return call.Return(nullptr);
    }
    if (method == "EventGroup") {
        GVariantIter* events = nullptr;
        // This format allocates an iterator, which must be freed once the events have been read.
        g_variant_get(params, "(a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        const char* event = nullptr;
        // One bad id does not stop the rest. With events for 3 and 99 and no entry 99, entry 3 is
        // handled and the reply succeeds with 99 in its error list.
        while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr))
            if (!click(id, event)) g_variant_builder_add(&errors, "i", id);
        g_variant_iter_free(events);
        return call.Return(g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    }
    // Reached only by a method that the XML declares and no branch here handles.
    call.Fail(kErrFailed, "unhandled method " + method);
}

void MenuCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
              GDBusMethodInvocation* invocation, gpointer data) {
    // Runs on the bus thread, which must not use the menu. The two calls with constant answers are
    // settled here; the rest are queued for the other thread, and the panel waits for their reply.
    auto* s = static_cast<TrayShared*>(data);
    std::string_view m = method;
    // The menu is always current: nothing to prepare before it shows.
    if (m == "AboutToShow") return g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    // For an array in the format, a null builder means an empty array: no updates needed and no
    // unknown ids.
    if (m == "AboutToShowGroup")
        return g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", nullptr, nullptr));
    // Shared, so copies of the task refer to one and the same answer. The last copy to go sends
    // the error if nothing was answered, which covers a task that is dropped as well as one that
    // finds the menu cleared.
    auto call = std::make_shared<Pending>(invocation);
    if (s->stopping.load()) return;  // answers with an error as it goes
    // GDBus lends the parameters and the method name only for the length of this callback. The
    // task runs later, so it takes a reference to the first and a copy of the second.
    std::shared_ptr<GVariant> args(g_variant_ref(params), g_variant_unref);
    s->runOnUi([self = s->shared_from_this(), call, name = std::string(method), args] {
        if (self->menu != nullptr) AnswerMenu(*self, name, args.get(), *call);
    });
}

// The third slot is the property setter. It can stay null because both interfaces declare only
// readable properties, so GDBus refuses writes by itself.
const GDBusInterfaceVTable kItemVTable = {ItemCall, ItemProperty, nullptr, {}};
const GDBusInterfaceVTable kMenuVTable = {MenuCall, MenuProperty, nullptr, {}};

// Numbers the icons within the process, since the process id alone would give two of them the same
// bus name. A number is not reused, even after a failed start.
std::atomic<int> gInstances{0};

}  // namespace

struct TrayIcon::Impl {
    // Tasks still queued hold shares of this, so it can live on after the Impl is gone.
    std::shared_ptr<TrayShared> shared = std::make_shared<TrayShared>();
    BusLoop worker;  // stopped first thing in the destructor: its thread uses the other members

    // Belongs on the user-interface thread, where the menu pointer is used. Clearing it first
    // disarms the tasks already queued, the flag then keeps the bus thread from adding more, and
    // only after that is the thread joined. The join has to finish before the members go, because
    // Run works with plain pointers to them.
    ~Impl() {
        shared->menu = nullptr;
        shared->stopping.store(true);
        worker.Stop();
    }

    // The bus thread: registers the objects, owns the name, watches for a watcher, serves until
    // told to quit.
    void Run(std::promise<util::Result<void>>& ready) {
        // GDBus delivers calls, signals and answers to the context that is the thread's default
        // when they are set up. This must therefore come before the first registration, or the
        // callbacks would go to the global default context.
        g_main_context_push_thread_default(worker.context);
        TrayShared* s = shared.get();
        GError* error = nullptr;
        util::Result<void> result;
        // Both objects are registered before the name is requested and before the watcher hears of
        // us, so a panel that finds the name can read them straight away.
        guint item = g_dbus_connection_register_object(s->conn, kItemPath, InterfaceInfo(kItemInterface), &kItemVTable,
                                                       s, nullptr, &error);
        // Zero means not registered. The second registration is tried only if the first worked, so
        // the error variable is filled once at most.
        guint menu = 0;
        if (item != 0)
            menu = g_dbus_connection_register_object(s->conn, kMenuPath, InterfaceInfo(kMenuInterface), &kMenuVTable, s,
                                                     nullptr, &error);
        if (item == 0 || menu == 0) result = util::Fail("registering the icon's objects: " + TakeMessage(error));
        if (result) {
            // A blocking call, which does not need the loop that starts further down. The name is
            // settled before StartTray returns.
            GVariant* reply = g_dbus_connection_call_sync(
                s->conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", s->busName.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, kRequestNameTimeoutMs, nullptr, &error);
            if (reply == nullptr) {
                result = util::Fail("owning " + s->busName + ": " + TakeMessage(error));
            } else {
                guint32 code = 0;
                g_variant_get(reply, "(u)", &code);
                g_variant_unref(reply);
                // In the bus protocol 1 means that we are now the owner. Since we asked not to be
                // queued, a name owned by another connection gives a different number and not a
                // place in line.
                if (code != 1) result = util::Fail("owning " + s->busName + ": the name is taken");
            }
        }
        guint watch = 0;
        if (result) {
            // Subscribed before the watch below, so that a panel coming or going after the first
            // question is not missed. Both signals use the same handler, which asks for the
            // current state and does not trust the signal's direction.
            s->hostSignals[0] = g_dbus_connection_signal_subscribe(
                s->conn, kWatcherName, kWatcherName, "StatusNotifierHostRegistered", kWatcherPath, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, OnHostSignal, s, nullptr);
            s->hostSignals[1] = g_dbus_connection_signal_subscribe(
                s->conn, kWatcherName, kWatcherName, "StatusNotifierHostUnregistered", kWatcherPath, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, OnHostSignal, s, nullptr);
            // Reports the present state through one of the two callbacks once the loop runs, then
            // each change. The first registration with the watcher happens that way too.
            watch = g_bus_watch_name_on_connection(s->conn, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   OnWatcherAppeared, OnWatcherVanished, s, nullptr);
        }
        // Noted now because the next statement moves the result away.
        bool ok = result.has_value();
        // Releases StartTray, which owns the promise as a local variable, so it must not be used
        // after this line.
        ready.set_value(std::move(result));
        // After a failed start the loop is skipped, but the same teardown follows; it undoes only
        // the steps whose numbers are not zero.
        if (ok) g_main_loop_run(worker.loop);
        // First of all, so that watcher calls still under way end soon and the draining loop below
        // can deliver their callbacks while the shared state exists.
        g_cancellable_cancel(s->cancel);
        if (watch != 0) g_bus_unwatch_name(watch);
        for (guint sub : s->hostSignals)
            if (sub != 0) g_dbus_connection_signal_unsubscribe(s->conn, sub);
        if (menu != 0) g_dbus_connection_unregister_object(s->conn, menu);
        if (item != 0) g_dbus_connection_unregister_object(s->conn, item);
        // The bus takes the name away from a closed connection, so it is not released separately.
        g_dbus_connection_close_sync(s->conn, nullptr, nullptr);
        // Calls already queued here answer with an error, cancelled calls finish, the closing
        // notice is delivered; then nothing refers to the context.
        while (g_main_context_iteration(worker.context, FALSE)) {
        }
        // Drops the reference that StartTray received from ConnectBus.
        g_object_unref(s->conn);
        s->conn = nullptr;
        g_main_context_pop_thread_default(worker.context);
    }
};

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrayIcon::~TrayIcon() = default;

const std::string& TrayIcon::BusName() const { return impl_->shared->busName; }
bool TrayIcon::HostPresent() const { return impl_->shared->host.load(); }

// Blocks the calling thread, but the flag is set on the bus thread, so waiting on the
// user-interface thread cannot hold itself up. Returns true at once if a panel is already there,
// and false when the time runs out without one.
bool TrayIcon::WaitForHost(std::chrono::milliseconds timeout) const {
    TrayShared& s = *impl_->shared;
    std::unique_lock lock(s.mu);
    return s.hostKnown.wait_for(lock, timeout, [&] { return s.host.load(); });
}

void TrayIcon::SetStatus(TrayStatus status) {
    TrayShared& s = *impl_->shared;
    // Cleaned before it is stored, so the comparisons below set cleaned text against cleaned text.
    // The stored status is then always fit to be sent.
    status.Title = Utf8(status.Title);
    status.Tooltip = Utf8(status.Tooltip);
    status.IconName = Utf8(status.IconName);
    TrayStatus old;
    {
        std::lock_guard lock(s.mu);
        // The new status is in place before a signal goes out, so a panel that reacts at once
        // reads the new values. The signals are sent after the lock is released, working on the
        // two local copies.
        old = std::exchange(s.status, status);
    }
    // Each signal is sent only for what differs: a new title alone gives NewTitle and NewToolTip
    // but no NewIcon, and an identical status sends nothing.
    if (old.Title != status.Title) s.Emit(kItemPath, kItemInterface, "NewTitle", nullptr);
    if (old.IconName != status.IconName || old.Pixmaps != status.Pixmaps)
        s.Emit(kItemPath, kItemInterface, "NewIcon", nullptr);
    if (old.Title != status.Title || old.Tooltip != status.Tooltip)
        s.Emit(kItemPath, kItemInterface, "NewToolTip", nullptr);
    // Compares what the panel would see, not the raw text: going from an empty status to "Active"
    // is no change.
    if (std::string_view(ValidStatus(old.Status)) != ValidStatus(status.Status))
        s.Emit(kItemPath, kItemInterface, "NewStatus", g_variant_new("(s)", ValidStatus(status.Status)));
}

// For the user-interface thread, like the revision it raises without a lock. The parent id names
// the entry whose children changed, with 0 for the whole menu.
void TrayIcon::MenuChanged(int parent) {
    TrayShared& s = *impl_->shared;
    // Raised before the signal, so a GetLayout that the signal causes cannot return the old
    // number.
    ++s.revision;
    s.Emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", s.revision, parent));
}

// For changes to entries that stay where they are; added, removed or moved ones need MenuChanged.
// Uses the menu directly, so it runs on the user-interface thread.
void TrayIcon::ItemsChanged(const std::vector<int>& ids) {
    TrayShared& s = *impl_->shared;
    // The first list carries the values to set, the second the names of properties that are back
    // at their default. The panel would otherwise keep an old value, since an absent one says
    // nothing.
    GVariantBuilder updated, removed;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
    bool any = false;
    for (int id : ids) {
        auto item = s.menu->Item(id);
        if (!item) continue;  // gone: a layout change says so
        any = true;
        g_variant_builder_add(&updated, "(i@a{sv})", id, traymenu::Properties(*item, {}));
        GVariantBuilder names;
        g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
        for (const std::string& name : traymenu::DefaultedProperties(*item))
            g_variant_builder_add(&names, "s", name.c_str());
        g_variant_builder_add(&removed, "(i@as)", id, g_variant_builder_end(&names));
    }
    // Built even when no entry was found, because ending the builders is what releases their
    // memory.
    GVariant* args =
        g_variant_new("(@a(ia{sv})@a(ias))", g_variant_builder_end(&updated), g_variant_builder_end(&removed));
    if (!any) {
        // The value is still floating and nobody will consume it: taking the reference and
        // dropping it again frees it.
        g_variant_unref(g_variant_ref_sink(args));
        return;
    }
    s.Emit(kMenuPath, kMenuInterface, "ItemsPropertiesUpdated", args);
}

// Keeps a pointer to the menu, so the menu must outlive the icon. Success means that the objects
// and the name are in place, not that a panel shows them; that comes later through onHost or
// WaitForHost.
util::Result<std::unique_ptr<TrayIcon>> StartTray(TrayMenu& menu, RunOnUi runOnUi, std::string id, TrayStatus initial,
                                                  HostChanged onHost) {
    auto address = SessionBusAddress();
    if (!address) return util::Wrap("panel icon: ", address.error());
    // Made before connecting, because the connection belongs to the context inside it. If
    // connecting fails, no thread has been started and there is none to join.
    auto impl = std::make_unique<TrayIcon::Impl>();
    auto conn = ConnectBus(*address, impl->worker.context, kConnectTimeoutMs);
    if (!conn) return util::Wrap("panel icon: connecting to the session bus: ", conn.error());

    // Everything is filled in before the thread starts, so the thread sees it complete and the
    // status needs no lock yet.
    TrayShared& s = *impl->shared;
    s.conn = *conn;
    s.menu = &menu;
    s.runOnUi = std::move(runOnUi);
    s.onHost = std::move(onHost);
    s.id = Utf8(id);
    // The second icon of process 1234 gets the name "org.kde.StatusNotifierItem-1234-2".
    s.busName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++gInstances);
    initial.Title = Utf8(initial.Title);
    initial.Tooltip = Utf8(initial.Tooltip);
    initial.IconName = Utf8(initial.IconName);
    s.status = std::move(initial);

    std::promise<util::Result<void>> ready;
    auto started = ready.get_future();
    // Captures a local by reference, which holds because this function waits below until the
    // thread has set the promise.
    impl->worker.thread = std::thread([&impl = *impl, &ready] { impl.Run(ready); });
    auto result = started.get();
    if (!result) return util::Wrap("panel icon: ", result.error());  // ~Impl joins and closes
    return std::make_unique<TrayIcon>(std::move(impl));
}

}  // namespace desktop_bus
