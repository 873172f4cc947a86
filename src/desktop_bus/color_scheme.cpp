#include "desktop_bus/color_scheme.h"

#include <atomic>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "desktop_bus/bus_connect.h"

namespace desktop_bus {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

constexpr int kConnectTimeoutMs = 1000;
// Includes the bus starting the portal for the first read. A portal slower than that is read
// again when its name appears.
constexpr int kReadTimeoutMs = 1000;

// The setting's value: a uint32 inside one variant (ReadOne, the change notice) or two (Read).
// Nothing for a value of another type.
std::optional<ColorScheme> SchemeOf(GVariant* value) {
    GVariant* v = g_variant_ref(value);
    while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    std::optional<ColorScheme> scheme;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
        guint32 n = g_variant_get_uint32(v);
        scheme = n == 1 ? ColorScheme::Dark : n == 2 ? ColorScheme::Light : ColorScheme::NoPreference;
    }
    g_variant_unref(v);
    return scheme;
}

// What the tasks handed to the user-interface thread share with the watch; they outlive it.
struct UiSide {
    std::function<void(ColorScheme)> changed;
    std::atomic<bool> stopped{false};  // set on the user-interface thread at stop
};

}  // namespace

struct ColorSchemeWatch::Impl {
    std::shared_ptr<UiSide> ui = std::make_shared<UiSide>();
    RunOnUi runOnUi;
    BusLoop worker;  // stopped first thing in the destructor: its thread uses the other members

    // Bus thread.
    GDBusConnection* conn = nullptr;
    GCancellable* cancel = g_cancellable_new();
    bool reading = false;    // a read is under way
    bool readAgain = false;  // the portal (re)appeared while it was
    bool reported = false;   // the value read at start went out
    bool nameKnown = false;  // the name watch told the state at start
    ColorScheme last = ColorScheme::NoPreference;
    std::optional<ColorScheme> early;  // a change announced before the first read answered

    ~Impl() {
        ui->stopped.store(true);
        worker.Stop();
        g_object_unref(cancel);
    }

    void Report(ColorScheme scheme) {
        last = scheme;
        runOnUi([ui = ui, scheme] {
            if (!ui->stopped.load()) ui->changed(scheme);
        });
    }

    void Call(const char* method, bool autoStart, GAsyncReadyCallback done) {
        g_dbus_connection_call(conn, kPortalName, kPortalPath, kSettings, method,
                               g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                               autoStart ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START, kReadTimeoutMs,
                               cancel, done, this);
    }

    // ReadOne first; a portal that predates it has Read, which wraps the value once more.
    void Read(bool autoStart) {
        reading = true;
        Call("ReadOne", autoStart, [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* self = static_cast<Impl*>(data);
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply == nullptr && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
                g_error_free(error);
                self->Call("Read", false, [](GObject* src, GAsyncResult* res, gpointer d) {
                    GError* err = nullptr;
                    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
                    static_cast<Impl*>(d)->Answered(r, err);
                });
                return;
            }
            self->Answered(reply, error);
        });
    }

    // Both are consumed.
    void Answered(GVariant* reply, GError* error) {
        bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error != nullptr) g_error_free(error);
        if (cancelled) return;  // stopping
        std::optional<ColorScheme> scheme;
        if (reply != nullptr) {
            GVariant* value = g_variant_get_child_value(reply, 0);
            scheme = SchemeOf(value);
            g_variant_unref(value);
            g_variant_unref(reply);
        }
        reading = false;
        if (!reported) {
            // A change announced while the read was under way is older than its answer, but
            // better than nothing when the read failed.
            reported = true;
            Report(scheme.value_or(early.value_or(ColorScheme::NoPreference)));
        } else if (scheme && *scheme != last) {
            Report(*scheme);
        }
        if (std::exchange(readAgain, false)) Read(false);
    }

    void OnSettingChanged(GVariant* params) {
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
        const char* ns = nullptr;
        const char* key = nullptr;
        GVariant* value = nullptr;
        g_variant_get(params, "(&s&sv)", &ns, &key, &value);
        std::optional<ColorScheme> scheme;
        if (std::string_view(ns) == kNamespace && std::string_view(key) == kKey) scheme = SchemeOf(value);
        g_variant_unref(value);
        if (!scheme) return;
        if (!reported) {
            early = scheme;  // the read's answer, sent after this, says the same or newer
            return;
        }
        Report(*scheme);
    }

    // The first notice is the state at start, which the first read covers. Later ones mean a
    // portal started or replaced: its value may differ.
    void OnAppeared() {
        if (!std::exchange(nameKnown, true)) return;
        readAgain = reading;
        if (!reading) Read(false);
    }

    void Run() {
        g_main_context_push_thread_default(worker.context);
        // Only the portal's own notices: the bus routes a signal to us by its sender's name.
        guint sub = g_dbus_connection_signal_subscribe(
            conn, kPortalName, kSettings, "SettingChanged", kPortalPath, kNamespace, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
               gpointer data) { static_cast<Impl*>(data)->OnSettingChanged(params); },
            this, nullptr);
        Read(true);
        guint watch = g_bus_watch_name_on_connection(
            conn, kPortalName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { static_cast<Impl*>(data)->OnAppeared(); },
            [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->nameKnown = true; }, this,
            nullptr);
        g_main_loop_run(worker.loop);
        g_cancellable_cancel(cancel);
        g_bus_unwatch_name(watch);
        g_dbus_connection_signal_unsubscribe(conn, sub);
        g_dbus_connection_close_sync(conn, nullptr, nullptr);
        // Cancelled reads finish and the closing notice is delivered; then nothing refers to
        // the context.
        while (g_main_context_iteration(worker.context, FALSE)) {
        }
        g_object_unref(conn);
        conn = nullptr;
        g_main_context_pop_thread_default(worker.context);
    }
};

ColorSchemeWatch::ColorSchemeWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ColorSchemeWatch::~ColorSchemeWatch() = default;

util::Result<std::unique_ptr<ColorSchemeWatch>> WatchColorScheme(RunOnUi runOnUi,
                                                                 std::function<void(ColorScheme)> changed) {
    auto address = SessionBusAddress();
    if (!address) return util::Wrap("colour scheme: ", address.error());
    auto impl = std::make_unique<ColorSchemeWatch::Impl>();
    auto conn = ConnectBus(*address, impl->worker.context, kConnectTimeoutMs);
    if (!conn) return util::Wrap("colour scheme: connecting to the session bus: ", conn.error());
    impl->conn = *conn;
    impl->runOnUi = std::move(runOnUi);
    impl->ui->changed = std::move(changed);
    impl->worker.thread = std::thread([&impl = *impl] { impl.Run(); });
    return std::make_unique<ColorSchemeWatch>(std::move(impl));
}

}  // namespace desktop_bus
