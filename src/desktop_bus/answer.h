// What the bus thread and the user-interface thread share, and the answering of one call on the
// user-interface thread (where the tree is read). Internal to the desktop bus.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gio/gio.h>

#include "desktop_bus/atspi.h"
#include "desktop_bus/interfaces.h"
#include "desktop_bus/text.h"

namespace desktop_bus {

inline constexpr const char* kSubtreePath = "/org/a11y/atspi/accessible";
inline constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
inline constexpr const char* kAnnouncerName = "announcer";
inline constexpr const char* kNullPath = "/org/a11y/atspi/null";
inline constexpr const char* kCachePath = "/org/a11y/atspi/cache";
inline constexpr const char* kRegistry = "org.a11y.atspi.Registry";

inline constexpr const char* kErrFailed = "org.freedesktop.DBus.Error.Failed";
inline constexpr const char* kErrUnknownObject = "org.freedesktop.DBus.Error.UnknownObject";
inline constexpr const char* kErrUnknownInterface = "org.freedesktop.DBus.Error.UnknownInterface";
inline constexpr const char* kErrInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

// A string for the bus: always valid UTF-8.
inline GVariant* Str(const std::string& text) { return g_variant_new_string(ValidUtf8(text).c_str()); }

// The interfaces a node may have, in the order they are listed.
inline constexpr const char* kNodeInterfaces[] = {iface::kAccessible, iface::kApplication, iface::kComponent,
                                                  iface::kAction,     iface::kText,        iface::kEditableText,
                                                  iface::kValue,      iface::kSelection};

// State shared by the server, the bus thread and the calls queued on the user-interface thread
// (which may still run after the server is gone: they then answer with an error).
struct Shared : std::enable_shared_from_this<Shared> {
    std::atomic<Tree*> tree;
    RunOnUi runOnUi;
    GDBusConnection* conn = nullptr;  // owned reference
    std::string busName, appName, locale;
    std::atomic<bool> stopping{false};

    std::mutex mu;  // guards the fields below (written by the bus thread, read by the UI thread)
    std::string parentBus = kRegistry, parentPath = kRootPath;
    int appId = 0;

    // User-interface thread only.
    std::string announcement;
    Politeness politeness = Politeness::Polite;

    ~Shared() {
        if (conn != nullptr) g_object_unref(conn);
    }

    GVariant* Ref(NodeId id) const { return g_variant_new("(so)", busName.c_str(), PathOf(id).c_str()); }
    GVariant* NullRef() const { return g_variant_new("(so)", busName.c_str(), kNullPath); }
    GVariant* RefOrNull(std::optional<NodeId> id) const { return id ? Ref(*id) : NullRef(); }
    GVariant* ParentRef(const Node& node) {
        if (node.Id != kApplication) return Ref(node.Parent);
        std::lock_guard lock(mu);
        return g_variant_new("(so)", parentBus.c_str(), parentPath.c_str());
    }

    // The tree as served: the announcer is the application's last child. UI thread only.
    std::optional<Node> Get(Tree& t, NodeId id);
    std::optional<NodeId> ChildAt(Tree& t, const Node& parent, int index);
    int IndexInParent(Tree& t, NodeId id);
};

// One incoming call; answered exactly once, with an error if nobody answered it.
struct Call {
    GDBusMethodInvocation* inv;
    GVariant* params;
    std::string iface, method;
    NodeId id;

    Call(GDBusMethodInvocation* invocation, const char* interfaceName, const char* methodName, NodeId node)
        : inv(invocation),
          params(g_variant_ref(g_dbus_method_invocation_get_parameters(invocation))),
          iface(interfaceName),
          method(methodName),
          id(node) {}
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call() {
        if (inv != nullptr) Error(kErrFailed, "the application stopped serving accessibility");
        g_variant_unref(params);
    }
    void Return(GVariant* value) { g_dbus_method_invocation_return_value(std::exchange(inv, nullptr), value); }
    void Error(const char* name, const std::string& message) {
        g_dbus_method_invocation_return_dbus_error(std::exchange(inv, nullptr), name, message.c_str());
    }
    bool Bool(bool b) {
        Return(g_variant_new("(b)", b));
        return true;
    }
};

// Answers the call from the tree; runs on the user-interface thread.
void Answer(Shared& s, Call& c);

}  // namespace desktop_bus
