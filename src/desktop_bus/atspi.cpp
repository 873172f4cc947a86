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

#include "desktop_bus/interfaces.h"
#include "desktop_bus/text.h"

namespace desktop_bus {

namespace {

constexpr const char* kSubtreePath = "/org/a11y/atspi/accessible";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kAnnouncerName = "announcer";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr const char* kCachePath = "/org/a11y/atspi/cache";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";

constexpr const char* kEventObject = "org.a11y.atspi.Event.Object";
constexpr const char* kEventWindow = "org.a11y.atspi.Event.Window";
constexpr const char* kEventFocus = "org.a11y.atspi.Event.Focus";

constexpr const char* kErrFailed = "org.freedesktop.DBus.Error.Failed";
constexpr const char* kErrUnknownObject = "org.freedesktop.DBus.Error.UnknownObject";
constexpr const char* kErrUnknownInterface = "org.freedesktop.DBus.Error.UnknownInterface";
constexpr const char* kErrInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

// Bus timeouts: the session bus and the registry answer at once when they exist.
constexpr int kConnectTimeoutMs = 1000;
constexpr int kGetAddressTimeoutMs = 1000;
constexpr int kEmbedTimeoutMs = 3000;

enum class Coord : uint32_t { Screen = 0, Window = 1, Parent = 2 };
constexpr uint32_t kLayerWidget = 3, kLayerWindow = 7;

std::string Message(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}

// The node a path names: root, the announcer, or a decimal id.
std::optional<NodeId> NodeOfName(std::string_view name) {
    if (name == "root") return kApplication;
    if (name == kAnnouncerName) return kAnnouncer;
    NodeId id = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (ec != std::errc() || end != name.data() + name.size() || id == kApplication || id == kAnnouncer)
        return std::nullopt;
    return id;
}

std::optional<NodeId> NodeOfPath(std::string_view path) {
    std::string_view prefix = kSubtreePath;
    if (path.size() <= prefix.size() + 1 || !path.starts_with(prefix) || path[prefix.size()] != '/')
        return std::nullopt;
    return NodeOfName(path.substr(prefix.size() + 1));
}

GVariant* Str(const std::string& text) { return g_variant_new_string(ValidUtf8(text).c_str()); }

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

    // The tree as served: the announcer is the application's last child.
    std::optional<Node> Get(Tree& t, NodeId id) {
        if (id == kAnnouncer) {
            Node n;
            n.Id = kAnnouncer;
            n.Parent = kApplication;
            n.Role = static_cast<uint32_t>(Role::StatusBar);
            n.Name = announcement;
            n.HasText = true;
            n.Text = announcement;
            n.States = Bit(State::Enabled) | Bit(State::Sensitive);
            return n;
        }
        auto n = t.Get(id);
        if (n && id == kApplication) n->ChildCount += 1;
        return n;
    }
    std::optional<NodeId> ChildAt(Tree& t, const Node& parent, int index) {
        if (index < 0 || index >= parent.ChildCount) return std::nullopt;
        if (parent.Id == kApplication && index == parent.ChildCount - 1) return kAnnouncer;
        return t.ChildAt(parent.Id, index);
    }
    int IndexInParent(Tree& t, NodeId id) {
        if (id == kApplication) return -1;
        if (id == kAnnouncer) {
            auto root = t.Get(kApplication);
            return root ? root->ChildCount : -1;
        }
        return t.IndexInParent(id);
    }
};

bool Has(const Node& n, std::string_view name) {
    if (name == iface::kAccessible || name == iface::kComponent) return true;
    if (name == iface::kApplication) return n.Id == kApplication;
    if (name == iface::kAction) return !n.Actions.empty();
    if (name == iface::kText) return n.HasText;
    if (name == iface::kEditableText) return n.HasText && n.Editable;
    if (name == iface::kValue) return n.Value.has_value();
    if (name == iface::kSelection) return n.Selection;
    return false;
}

constexpr const char* kNodeInterfaces[] = {iface::kAccessible, iface::kApplication, iface::kComponent,
                                           iface::kAction,     iface::kText,        iface::kEditableText,
                                           iface::kValue,      iface::kSelection};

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

struct Extents {
    int X, Y, W, H;
};

Extents ExtentsOf(Shared& s, Tree& t, const Node& n, Coord coord) {
    Extents e{n.X, n.Y, n.Width, n.Height};
    if (coord == Coord::Window) {
        e.X -= n.WindowX;
        e.Y -= n.WindowY;
    } else if (coord == Coord::Parent && n.Id != kApplication) {
        if (auto parent = s.Get(t, n.Parent)) {
            e.X -= parent->X;
            e.Y -= parent->Y;
        }
    }
    return e;
}

GVariant* EmptyAttributes() { return g_variant_new("a{ss}", nullptr); }

GVariant* Attributes(Shared& s, const Node& n) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
    if (!n.AccessibleId.empty()) g_variant_builder_add(&b, "{ss}", "id", ValidUtf8(n.AccessibleId).c_str());
    if (n.Id == kAnnouncer) {
        const char* live = s.politeness == Politeness::Assertive ? "assertive" : "polite";
        g_variant_builder_add(&b, "{ss}", "live", live);
        g_variant_builder_add(&b, "{ss}", "container-live", live);
        g_variant_builder_add(&b, "{ss}", "atomic", "true");
    }
    return g_variant_builder_end(&b);
}

// A property's value, or nullptr when the node has no such property.
GVariant* Property(Shared& s, Tree& t, const Node& n, std::string_view in, std::string_view name) {
    if (in == iface::kAccessible) {
        if (name == "Name") return Str(n.Id == kApplication && n.Name.empty() ? s.appName : n.Name);
        if (name == "Description") return Str(n.Description);
        if (name == "Parent") return s.ParentRef(n);
        if (name == "ChildCount") return g_variant_new_int32(n.ChildCount);
        if (name == "Locale") return Str(s.locale);
        if (name == "AccessibleId") return Str(n.AccessibleId);
    } else if (in == iface::kApplication) {
        if (name == "ToolkitName") return g_variant_new_string("ztna-toolkit");
        if (name == "Version") return g_variant_new_string("1.0");
        if (name == "AtspiVersion") return g_variant_new_string("2.1");
        if (name == "Id") {
            std::lock_guard lock(s.mu);
            return g_variant_new_int32(s.appId);
        }
    } else if (in == iface::kAction) {
        if (name == "NActions") return g_variant_new_int32(static_cast<int>(n.Actions.size()));
    } else if (in == iface::kText) {
        if (name == "CharacterCount") return g_variant_new_int32(static_cast<int>(CodePoints(n.Text).size()));
        if (name == "CaretOffset") return g_variant_new_int32(n.Caret);
    } else if (in == iface::kValue) {
        if (name == "MinimumValue") return g_variant_new_double(n.Minimum.value_or(0.0));
        if (name == "MaximumValue") return g_variant_new_double(n.Maximum.value_or(0.0));
        if (name == "MinimumIncrement") return g_variant_new_double(0.0);
        if (name == "CurrentValue") return g_variant_new_double(n.Value.value_or(0.0));
        if (name == "Text") return g_variant_new_string("");
    } else if (in == iface::kSelection) {
        if (name == "NSelectedChildren") return g_variant_new_int32(static_cast<int>(t.SelectedChildren(n.Id).size()));
    }
    return nullptr;
}

void HandleProperties(Shared& s, Tree& t, const Node& n, Call& c) {
    if (c.method == "Get") {
        const char *in = nullptr, *name = nullptr;
        g_variant_get(c.params, "(&s&s)", &in, &name);
        if (!Has(n, in)) return c.Error(kErrUnknownInterface, std::string("no interface ") + in + " on this object");
        GVariant* value = Property(s, t, n, in, name);
        if (value == nullptr) return c.Error(kErrInvalidArgs, std::string("no property ") + name);
        return c.Return(g_variant_new("(v)", value));
    }
    if (c.method == "GetAll") {
        const char* in = nullptr;
        g_variant_get(c.params, "(&s)", &in);
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        GDBusInterfaceInfo* info = iface::Find(in);
        if (info != nullptr && Has(n, in) && info->properties != nullptr)
            for (GDBusPropertyInfo** p = info->properties; *p != nullptr; ++p)
                if (GVariant* value = Property(s, t, n, in, (*p)->name))
                    g_variant_builder_add(&b, "{sv}", (*p)->name, value);
        return c.Return(g_variant_new("(a{sv})", &b));
    }
    if (c.method == "Set") {
        const char *in = nullptr, *name = nullptr;
        GVariant* value = nullptr;
        g_variant_get(c.params, "(&s&sv)", &in, &name, &value);
        bool ok = std::string_view(in) == iface::kApplication && std::string_view(name) == "Id" &&
                  g_variant_is_of_type(value, G_VARIANT_TYPE_INT32);
        if (ok) {
            std::lock_guard lock(s.mu);
            s.appId = g_variant_get_int32(value);
        }
        g_variant_unref(value);
        if (!ok) return c.Error(kErrInvalidArgs, "property is read-only");
        return c.Return(nullptr);
    }
    c.Error(kErrInvalidArgs, "unknown properties method");
}

void HandleAccessible(Shared& s, Tree& t, const Node& n, Call& c) {
    const std::string& m = c.method;
    if (m == "GetChildAtIndex") {
        int index = 0;
        g_variant_get(c.params, "(i)", &index);
        return c.Return(g_variant_new("(@(so))", s.RefOrNull(s.ChildAt(t, n, index))));
    }
    if (m == "GetChildren") {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(so)"));
        for (int i = 0; i < n.ChildCount; ++i)
            if (auto child = s.ChildAt(t, n, i)) g_variant_builder_add_value(&b, s.Ref(*child));
        return c.Return(g_variant_new("(a(so))", &b));
    }
    if (m == "GetIndexInParent") return c.Return(g_variant_new("(i)", s.IndexInParent(t, n.Id)));
    if (m == "GetRelationSet") return c.Return(g_variant_new("(a(ua(so)))", nullptr));
    if (m == "GetRole") return c.Return(g_variant_new("(u)", n.Role));
    if (m == "GetRoleName" || m == "GetLocalizedRoleName")
        return c.Return(g_variant_new("(s)", std::string(RoleName(n.Role)).c_str()));
    if (m == "GetState")
        return c.Return(g_variant_new("(@au)", [&] {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("au"));
            g_variant_builder_add(&b, "u", static_cast<uint32_t>(n.States & 0xffffffffu));
            g_variant_builder_add(&b, "u", static_cast<uint32_t>(n.States >> 32));
            return g_variant_builder_end(&b);
        }()));
    if (m == "GetAttributes") return c.Return(g_variant_new("(@a{ss})", Attributes(s, n)));
    if (m == "GetApplication") return c.Return(g_variant_new("(@(so))", s.Ref(kApplication)));
    if (m == "GetInterfaces") {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
        for (const char* name : kNodeInterfaces)
            if (Has(n, name)) g_variant_builder_add(&b, "s", name);
        return c.Return(g_variant_new("(as)", &b));
    }
    c.Error(kErrFailed, "unhandled method " + m);
}

void HandleComponent(Shared& s, Tree& t, const Node& n, Call& c) {
    const std::string& m = c.method;
    auto contains = [&](int x, int y, Coord coord) {
        Extents e = ExtentsOf(s, t, n, coord);
        return x >= e.X && y >= e.Y && x < e.X + e.W && y < e.Y + e.H;
    };
    if (m == "Contains") {
        int x = 0, y = 0;
        uint32_t coord = 0;
        g_variant_get(c.params, "(iiu)", &x, &y, &coord);
        return c.Return(g_variant_new("(b)", contains(x, y, static_cast<Coord>(coord))));
    }
    if (m == "GetAccessibleAtPoint") {
        int x = 0, y = 0;
        uint32_t coord = 0;
        g_variant_get(c.params, "(iiu)", &x, &y, &coord);
        // The application spans its windows; any other node answers only inside its own area.
        std::optional<NodeId> hit;
        if (n.Id == kApplication || contains(x, y, static_cast<Coord>(coord))) {
            Extents screen = ExtentsOf(s, t, n, Coord::Screen), given = ExtentsOf(s, t, n, static_cast<Coord>(coord));
            hit = t.At(x + screen.X - given.X, y + screen.Y - given.Y);
            if (hit == n.Id) hit.reset();
        }
        return c.Return(g_variant_new("(@(so))", s.RefOrNull(hit)));
    }
    if (m == "GetExtents") {
        uint32_t coord = 0;
        g_variant_get(c.params, "(u)", &coord);
        Extents e = ExtentsOf(s, t, n, static_cast<Coord>(coord));
        return c.Return(g_variant_new("((iiii))", e.X, e.Y, e.W, e.H));
    }
    if (m == "GetPosition") {
        uint32_t coord = 0;
        g_variant_get(c.params, "(u)", &coord);
        Extents e = ExtentsOf(s, t, n, static_cast<Coord>(coord));
        return c.Return(g_variant_new("(ii)", e.X, e.Y));
    }
    if (m == "GetSize") return c.Return(g_variant_new("(ii)", n.Width, n.Height));
    if (m == "GetLayer") {
        bool window = n.Role == static_cast<uint32_t>(Role::Frame) || n.Role == static_cast<uint32_t>(Role::Window) ||
                      n.Role == static_cast<uint32_t>(Role::Dialog);
        return c.Return(g_variant_new("(u)", window ? kLayerWindow : kLayerWidget));
    }
    if (m == "GetMDIZOrder") return c.Return(g_variant_new("(n)", gint16{0}));
    if (m == "GrabFocus") return (void)c.Bool(n.Id != kAnnouncer && t.GrabFocus(n.Id));
    if (m == "GetAlpha") return c.Return(g_variant_new("(d)", 1.0));
    // Moving, resizing and scrolling are the user's.
    c.Bool(false);
}

void HandleAction(Tree& t, const Node& n, Call& c) {
    const std::string& m = c.method;
    if (m == "GetActions") {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(sss)"));
        for (const std::string& a : n.Actions) g_variant_builder_add(&b, "(sss)", ValidUtf8(a).c_str(), "", "");
        return c.Return(g_variant_new("(a(sss))", &b));
    }
    int index = 0;
    g_variant_get(c.params, "(i)", &index);
    if (index < 0 || index >= static_cast<int>(n.Actions.size()))
        return c.Error(kErrInvalidArgs, "no action " + std::to_string(index));
    if (m == "GetName" || m == "GetLocalizedName")
        return c.Return(g_variant_new("(s)", ValidUtf8(n.Actions[static_cast<size_t>(index)]).c_str()));
    if (m == "GetDescription" || m == "GetKeyBinding") return c.Return(g_variant_new("(s)", ""));
    if (m == "DoAction") return (void)c.Bool(t.DoAction(n.Id, index));
    c.Error(kErrFailed, "unhandled method " + m);
}

GVariant* Piece(std::u32string_view text, TextRange r) {
    return g_variant_new("(sii)",
                         Utf8(text.substr(static_cast<size_t>(r.Start), static_cast<size_t>(r.End - r.Start))).c_str(),
                         r.Start, r.End);
}

void HandleText(const Node& n, Call& c) {
    const std::string& m = c.method;
    std::u32string text = CodePoints(n.Text);
    int len = static_cast<int>(text.size());
    if (m == "GetText") {
        int start = 0, end = 0;
        g_variant_get(c.params, "(ii)", &start, &end);
        start = std::clamp(start, 0, len);
        end = end < 0 ? len : std::clamp(end, start, len);
        return c.Return(g_variant_new(
            "(s)", Utf8(std::u32string_view(text).substr(static_cast<size_t>(start), static_cast<size_t>(end - start)))
                       .c_str()));
    }
    if (m == "GetCharacterAtOffset") {
        int offset = 0;
        g_variant_get(c.params, "(i)", &offset);
        int ch = offset >= 0 && offset < len ? static_cast<int>(text[static_cast<size_t>(offset)]) : 0;
        return c.Return(g_variant_new("(i)", ch));
    }
    if (m == "GetStringAtOffset" || m == "GetTextAtOffset" || m == "GetTextBeforeOffset" || m == "GetTextAfterOffset") {
        int offset = 0;
        uint32_t kind = 0;
        g_variant_get(c.params, "(iu)", &offset, &kind);
        TextRange r;
        if (m == "GetStringAtOffset") r = StringAt(text, offset, static_cast<Granularity>(std::min<uint32_t>(kind, 4)));
        else if (m == "GetTextAtOffset") r = RangeAt(text, offset, static_cast<Boundary>(std::min<uint32_t>(kind, 6)));
        else if (m == "GetTextBeforeOffset")
            r = RangeBefore(text, offset, static_cast<Boundary>(std::min<uint32_t>(kind, 6)));
        else r = RangeAfter(text, offset, static_cast<Boundary>(std::min<uint32_t>(kind, 6)));
        return c.Return(Piece(text, r));
    }
    if (m == "GetAttributes" || m == "GetAttributeRun")
        return c.Return(g_variant_new("(@a{ss}ii)", EmptyAttributes(), 0, len));
    if (m == "GetDefaultAttributes" || m == "GetDefaultAttributeSet")
        return c.Return(g_variant_new("(@a{ss})", EmptyAttributes()));
    if (m == "GetNSelections") return c.Return(g_variant_new("(i)", 0));
    if (m == "GetSelection") return c.Return(g_variant_new("(ii)", 0, 0));
    // The caret and selections follow the user's keyboard, not the reader.
    c.Bool(false);
}

void HandleEditable(Tree& t, const Node& n, Call& c) {
    const std::string& m = c.method;
    std::u32string text = CodePoints(n.Text);
    int len = static_cast<int>(text.size());
    if (m == "SetTextContents") {
        const char* value = nullptr;
        g_variant_get(c.params, "(&s)", &value);
        return (void)c.Bool(t.SetText(n.Id, ValidUtf8(value)));
    }
    if (m == "InsertText") {
        int position = 0, count = 0;
        const char* value = nullptr;
        g_variant_get(c.params, "(i&si)", &position, &value, &count);
        std::u32string insert = CodePoints(value);
        if (count >= 0 && count < static_cast<int>(insert.size())) insert.resize(static_cast<size_t>(count));
        text.insert(static_cast<size_t>(std::clamp(position, 0, len)), insert);
        return (void)c.Bool(t.SetText(n.Id, Utf8(text)));
    }
    if (m == "DeleteText") {
        int start = 0, end = 0;
        g_variant_get(c.params, "(ii)", &start, &end);
        start = std::clamp(start, 0, len);
        end = end < 0 ? len : std::clamp(end, start, len);
        text.erase(static_cast<size_t>(start), static_cast<size_t>(end - start));
        return (void)c.Bool(t.SetText(n.Id, Utf8(text)));
    }
    if (m == "CopyText") return c.Return(nullptr);
    // The clipboard stays with the user.
    c.Bool(false);
}

void HandleSelection(Shared& s, Tree& t, const Node& n, Call& c) {
    const std::string& m = c.method;
    std::vector<int> selected = t.SelectedChildren(n.Id);
    int index = 0;
    if (g_variant_n_children(c.params) == 1) g_variant_get(c.params, "(i)", &index);
    if (m == "GetSelectedChild") {
        std::optional<NodeId> child;
        if (index >= 0 && index < static_cast<int>(selected.size()))
            child = s.ChildAt(t, n, selected[static_cast<size_t>(index)]);
        return c.Return(g_variant_new("(@(so))", s.RefOrNull(child)));
    }
    if (m == "SelectChild") return (void)c.Bool(t.SelectChild(n.Id, index));
    if (m == "IsChildSelected") return (void)c.Bool(std::ranges::find(selected, index) != selected.end());
    // Deselecting is not offered by the widgets (a selection is replaced, never emptied).
    c.Bool(false);
}

// Runs on the user-interface thread.
void Handle(Shared& s, Call& c) {
    Tree* t = s.tree.load();
    if (t == nullptr) return c.Error(kErrFailed, "the application stopped serving accessibility");
    auto node = s.Get(*t, c.id);
    if (!node) {
        // A reader asking a vanished object for its state learns that it is gone.
        if (c.iface == iface::kAccessible && c.method == "GetState")
            return c.Return(g_variant_new("(@au)", [] {
                GVariantBuilder b;
                g_variant_builder_init(&b, G_VARIANT_TYPE("au"));
                g_variant_builder_add(&b, "u", uint32_t{1} << static_cast<uint32_t>(State::Defunct));
                g_variant_builder_add(&b, "u", uint32_t{0});
                return g_variant_builder_end(&b);
            }()));
        return c.Error(kErrUnknownObject, "the object is gone");
    }
    if (c.iface == iface::kProperties) return HandleProperties(s, *t, *node, c);
    if (!Has(*node, c.iface)) return c.Error(kErrUnknownInterface, "no interface " + c.iface + " on this object");
    if (c.iface == iface::kAccessible) return HandleAccessible(s, *t, *node, c);
    if (c.iface == iface::kApplication) {
        return c.Return(g_variant_new("(s)", ValidUtf8(s.locale).c_str()));  // GetLocale
    }
    if (c.iface == iface::kComponent) return HandleComponent(s, *t, *node, c);
    if (c.iface == iface::kAction) return HandleAction(*t, *node, c);
    if (c.iface == iface::kText) return HandleText(*node, c);
    if (c.iface == iface::kEditableText) return HandleEditable(*t, *node, c);
    if (c.iface == iface::kSelection) return HandleSelection(s, *t, *node, c);
    c.Error(kErrUnknownInterface, "no interface " + c.iface);
}

// Bus thread: every call is handed to the user-interface thread.
void OnNodeCall(GDBusConnection*, const gchar*, const gchar* path, const gchar* interfaceName, const gchar* methodName,
                GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* shared = static_cast<Shared*>(data);
    auto id = NodeOfPath(path);
    auto call = std::make_shared<Call>(invocation, interfaceName, methodName, id.value_or(kApplication));
    if (!id) return call->Error(kErrUnknownObject, "no such object");
    if (shared->stopping.load()) return;  // the call answers with an error as it goes
    shared->runOnUi([self = shared->shared_from_this(), call] { Handle(*self, *call); });
}

// The readers' bulk query: this server hands objects out on demand only, so the cache is empty
// and the reader asks each object (a list of thousands of rows is never sent whole).
void OnCacheCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methodName, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer) {
    if (std::string_view(methodName) == "GetItems")
        return g_dbus_method_invocation_return_value(invocation, g_variant_new("(a((so)(so)(so)iiassusau))", nullptr));
    g_dbus_method_invocation_return_dbus_error(invocation, kErrFailed, "unhandled method");
}

const GDBusInterfaceVTable kNodeVTable = {OnNodeCall, nullptr, nullptr, {}};
const GDBusInterfaceVTable kCacheVTable = {OnCacheCall, nullptr, nullptr, {}};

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

// Connects to a message bus, giving up after kConnectTimeoutMs: a bus that accepts the
// connection but never answers the greeting would otherwise hold the caller for GDBus's 25 s.
// The connection belongs to `context` (its own notices are queued there): whoever closes it
// iterates that context afterwards.
GDBusConnection* Connect(const std::string& address, GMainContext* context, GError** error) {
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
    GSource* timeout = g_timeout_source_new(kConnectTimeoutMs);
    g_source_set_callback(
        timeout,
        [](gpointer c) {
            g_cancellable_cancel(static_cast<GCancellable*>(c));
            return G_SOURCE_REMOVE;
        },
        cancel, nullptr);
    g_source_attach(timeout, context);
    while (!pending.done) g_main_context_iteration(context, TRUE);
    g_source_destroy(timeout);
    g_source_unref(timeout);
    g_object_unref(cancel);
    g_main_context_pop_thread_default(context);
    if (pending.conn == nullptr && pending.error != nullptr &&
        g_error_matches(pending.error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(pending.error);
        pending.error = g_error_new(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "no answer within %d ms", kConnectTimeoutMs);
    }
    *error = pending.error;
    return pending.conn;
}

util::Result<std::string> SessionBusAddress() {
    const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (env != nullptr && *env != '\0') return std::string(env);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        std::error_code ec;
        std::filesystem::path bus = std::filesystem::path(runtime) / "bus";
        if (std::filesystem::exists(bus, ec)) return "unix:path=" + bus.string();
    }
    return util::Fail("no session bus");
}

util::Result<std::string> AccessibilityBusAddress() {
    auto session = SessionBusAddress();
    if (!session) return std::unexpected(session.error());
    GError* error = nullptr;
    GMainContext* context = g_main_context_new();
    GDBusConnection* conn = Connect(*session, context, &error);
    GVariant* reply = nullptr;
    if (conn != nullptr) {
        reply = g_dbus_connection_call_sync(conn, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                            nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                            kGetAddressTimeoutMs, nullptr, &error);
        g_dbus_connection_close_sync(conn, nullptr, nullptr);
        g_object_unref(conn);
    }
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_unref(context);
    if (conn == nullptr) return util::Fail("session bus: " + Message(error));
    if (reply == nullptr) return util::Fail("asking the session bus for the accessibility bus: " + Message(error));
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

std::string PathOf(NodeId id) {
    if (id == kApplication) return kRootPath;
    if (id == kAnnouncer) return std::string(kSubtreePath) + "/" + kAnnouncerName;
    return std::string(kSubtreePath) + "/" + std::to_string(id);
}

struct AccessibilityServer::Impl {
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;

    ~Impl() {
        shared->tree.store(nullptr);
        shared->stopping.store(true);
        if (thread.joinable()) {
            // Quit from inside the loop: a quit before the loop runs would be lost.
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
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // The bus thread: registers the objects, joins the desktop, serves until told to quit.
    void Run(std::promise<util::Result<void>>& ready) {
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        Shared* s = shared.get();
        guint subtree =
            g_dbus_connection_register_subtree(s->conn, kSubtreePath, &kSubtreeVTable,
                                               G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES, s, nullptr, &error);
        guint cache = 0;
        if (subtree != 0)
            cache = g_dbus_connection_register_object(s->conn, kCachePath, iface::Find(iface::kCache), &kCacheVTable,
                                                      nullptr, nullptr, &error);
        util::Result<void> result;
        if (subtree == 0 || cache == 0) result = util::Fail("registering the accessible objects: " + Message(error));
        if (result) {
            GVariant* reply = g_dbus_connection_call_sync(
                s->conn, kRegistry, kRootPath, "org.a11y.atspi.Socket", "Embed",
                g_variant_new("((so))", s->busName.c_str(), kRootPath), G_VARIANT_TYPE("((so))"),
                G_DBUS_CALL_FLAGS_NONE, kEmbedTimeoutMs, nullptr, &error);
            if (reply == nullptr) {
                result = util::Fail("joining the accessibility desktop: " + Message(error));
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
        bool ok = result.has_value();
        ready.set_value(std::move(result));
        if (ok) g_main_loop_run(loop);
        if (cache != 0) g_dbus_connection_unregister_object(s->conn, cache);
        if (subtree != 0) g_dbus_connection_unregister_subtree(s->conn, subtree);
        g_dbus_connection_close_sync(s->conn, nullptr, nullptr);
        // Calls already queued here answer with an error, the connection's closing notice is
        // delivered; then nothing refers to the context.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
    }
};

AccessibilityServer::AccessibilityServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AccessibilityServer::~AccessibilityServer() = default;

const std::string& AccessibilityServer::BusName() const { return impl_->shared->busName; }

util::Result<std::unique_ptr<AccessibilityServer>> StartAccessibility(Tree& tree, RunOnUi runOnUi,
                                                                      std::string appName) {
    auto address = AccessibilityBusAddress();
    if (!address) return util::Wrap("accessibility: ", address.error());
    GError* error = nullptr;
    auto impl = std::make_unique<AccessibilityServer::Impl>();
    GDBusConnection* conn = Connect(*address, impl->context, &error);
    if (conn == nullptr) return util::Fail("accessibility: connecting to the accessibility bus: " + Message(error));

    Shared& s = *impl->shared;
    s.conn = conn;
    s.tree.store(&tree);
    s.runOnUi = std::move(runOnUi);
    s.busName = g_dbus_connection_get_unique_name(conn);
    s.appName = std::move(appName);
    s.locale = CurrentLocale();

    std::promise<util::Result<void>> ready;
    auto started = ready.get_future();
    impl->thread = std::thread([&impl = *impl, &ready] { impl.Run(ready); });
    auto result = started.get();
    if (!result) return util::Wrap("accessibility: ", result.error());  // ~Impl joins and closes
    return std::make_unique<AccessibilityServer>(std::move(impl));
}

// Events. g_dbus_connection_emit_signal may be called from any thread.

namespace {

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

void AccessibilityServer::ChildrenChanged(NodeId parent, bool added, int index, NodeId child) {
    Shared& s = *impl_->shared;
    Emit(s, parent, kEventObject, "ChildrenChanged", added ? "add" : "remove", index, 0, s.Ref(child));
}

void AccessibilityServer::Window(NodeId id, WindowEvent event, const std::string& name) {
    static constexpr const char* kMembers[] = {"Create", "Activate", "Deactivate", "Destroy"};
    Emit(*impl_->shared, id, kEventWindow, kMembers[static_cast<int>(event)], "", 0, 0, Str(name));
}

void AccessibilityServer::Announce(const std::string& text, Politeness politeness) {
    Shared& s = *impl_->shared;
    std::string valid = ValidUtf8(text);
    std::string old = std::exchange(s.announcement, valid);
    s.politeness = politeness;
    Emit(s, kApplication, kEventObject, "Announcement", "", static_cast<int>(politeness), 0, Str(valid));
    // The live-region path: the status line's text is replaced by the announcement.
    Emit(s, kAnnouncer, kEventObject, "PropertyChange", "accessible-name", 0, 0, Str(valid));
    if (!old.empty())
        Emit(s, kAnnouncer, kEventObject, "TextChanged", "delete", 0, static_cast<int>(CodePoints(old).size()),
             Str(old));
    Emit(s, kAnnouncer, kEventObject, "TextChanged", "insert", 0, static_cast<int>(CodePoints(valid).size()),
         Str(valid));
}

}  // namespace desktop_bus
