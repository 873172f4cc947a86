/*
 * Answers one method call from the accessibility bus. Answer loads the widget tree, fetches a Node
 * record for the called object, checks that the node offers the interface and passes both to that
 * interface's handler, which ends in one Return, Error or Bool on the Call. The Shared methods at
 * the top lay one extra object, the announcer, over the client's tree as the application's last
 * child. Handlers therefore look up nodes and children through Shared, and go to the Tree directly
 * only for actions, focus, text, selection and hit tests. The application id is the one value here
 * that is read and written under Shared's mutex.
 */
#include "desktop_bus/answer.h"

#include <algorithm>
#include <vector>

namespace desktop_bus {

// Looks a node up with the announcer included. The announcer has no widget behind it, so its
// record is built here from the current announcement and the tree is never asked for its id.
std::optional<Node> Shared::Get(Tree& t, NodeId id) {
    if (id == kAnnouncer) {
        Node n;
        n.Id = kAnnouncer;
        n.Parent = kApplication;
        n.Role = static_cast<uint32_t>(Role::StatusBar);
        // The announcement serves as both name and text, so a reader finds it through either the
        // Accessible or the Text interface.
        n.Name = announcement;
        n.HasText = true;
        n.Text = announcement;
        // Enabled is state 8 and Sensitive state 24, so the mask is 0x01000100.
        n.States = Bit(State::Enabled) | Bit(State::Sensitive);
        return n;
    }
    auto n = t.Get(id);
    // Makes room for the announcer: an application with 3 windows reports 4 children, with indexes
    // 0 to 2 from the tree and 3 for the announcer.
    if (n && id == kApplication) n->ChildCount += 1;
    return n;
}

// The parent must come from Shared::Get, since the application's count has to include the
// announcer. With a record taken straight from the tree, the last window's index would yield the
// announcer instead.
std::optional<NodeId> Shared::ChildAt(Tree& t, const Node& parent, int index) {
    if (index < 0 || index >= parent.ChildCount) return std::nullopt;
    if (parent.Id == kApplication && index == parent.ChildCount - 1) return kAnnouncer;
    return t.ChildAt(parent.Id, index);
}

// The inverse of ChildAt, with -1 for the application because it has no parent here.
int Shared::IndexInParent(Tree& t, NodeId id) {
    if (id == kApplication) return -1;
    if (id == kAnnouncer) {
        // Asks the tree, not Shared::Get, so the count is still without the announcer: with 3
        // windows it is 3, the very index at which ChildAt returns it.
        auto root = t.Get(kApplication);
        return root ? root->ChildCount : -1;
    }
    return t.IndexInParent(id);
}

namespace {

// Callers cast the bus's number to this type unchecked. A number other than 1 or 2 matches no
// branch in ExtentsOf and so acts as Screen.
enum class Coord : uint32_t { Screen = 0, Window = 1, Parent = 2 };
constexpr uint32_t kLayerWidget = 3, kLayerWindow = 7;

// Decides from the node's record which interfaces it offers. GetInterfaces, the property calls and
// the dispatch in Answer all ask here, so what is advertised and what is accepted can't drift
// apart. The Properties interface is not known here, and Answer handles it before this check.
bool Has(const Node& n, std::string_view name) {
    if (name == iface::kAccessible || name == iface::kComponent) return true;
    if (name == iface::kApplication) return n.Id == kApplication;
    if (name == iface::kAction) return !n.Actions.empty();
    if (name == iface::kText) return n.HasText;
    // Needs both flags, so an editable node without text offers neither text interface.
    if (name == iface::kEditableText) return n.HasText && n.Editable;
    if (name == iface::kValue) return n.Value.has_value();
    if (name == iface::kSelection) return n.Selection;
    return false;
}

struct Extents {
    int X, Y, W, H;
};

// Node positions are stored in screen coordinates, and the other systems are reached by
// subtracting an origin. A node at (130, 90) in a window at (100, 50) gives (30, 40) for Window.
// Width and height are the same in each system.
Extents ExtentsOf(Shared& s, Tree& t, const Node& n, Coord coord) {
    Extents e{n.X, n.Y, n.Width, n.Height};
    if (coord == Coord::Window) {
        e.X -= n.WindowX;
        e.Y -= n.WindowY;
    } else if (coord == Coord::Parent && n.Id != kApplication) {
        // If the parent has gone in the meantime, the position stays in screen coordinates and the
        // call still gets an answer.
        if (auto parent = s.Get(t, n.Parent)) {
            e.X -= parent->X;
            e.Y -= parent->Y;
        }
    }
    return e;
}

// A null argument for an array format makes GLib build an empty array. The result is a floating
// reference, which the "@a{ss}" in the callers' format takes over.
GVariant* EmptyAttributes() { return g_variant_new("a{ss}", nullptr); }

GVariant* Attributes(Shared& s, const Node& n) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
    // GVariant strings must be valid UTF-8, so text from the client goes through ValidUtf8 first.
    if (!n.AccessibleId.empty()) g_variant_builder_add(&b, "{ss}", "id", ValidUtf8(n.AccessibleId).c_str());
    // Only the announcer carries the live-region attributes. They tell a reader how urgently to
    // speak a change, and "atomic" asks for the whole text, not just the changed part.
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
    // Handles names only; callers must have checked with Has that the node offers the interface.
    if (in == iface::kAccessible) {
        // An application node without a name falls back to the shared application name; other
        // nodes may report an empty one.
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
            // Pairs with the lock in the "Set" branch of HandleProperties, which stores this id.
            std::lock_guard lock(s.mu);
            return g_variant_new_int32(s.appId);
        }
    } else if (in == iface::kAction) {
        if (name == "NActions") return g_variant_new_int32(static_cast<int>(n.Actions.size()));
    } else if (in == iface::kText) {
        // Counted in code points, not bytes: "é" takes two bytes in UTF-8 but counts as one. This
        // is the same unit that HandleText uses for offsets.
        if (name == "CharacterCount") return g_variant_new_int32(static_cast<int>(CodePoints(n.Text).size()));
        if (name == "CaretOffset") return g_variant_new_int32(n.Caret);
    } else if (in == iface::kValue) {
        // A missing limit is reported as 0, because the property has to carry a number.
        if (name == "MinimumValue") return g_variant_new_double(n.Minimum.value_or(0.0));
        if (name == "MaximumValue") return g_variant_new_double(n.Maximum.value_or(0.0));
        if (name == "MinimumIncrement") return g_variant_new_double(0.0);
        if (name == "CurrentValue") return g_variant_new_double(n.Value.value_or(0.0));
        if (name == "Text") return g_variant_new_string("");
    } else if (in == iface::kSelection) {
        if (name == "NSelectedChildren") return g_variant_new_int32(static_cast<int>(t.SelectedChildren(n.Id).size()));
    }
    // Null is a result the callers rely on: "Get" turns it into an error, and "GetAll" leaves the
    // property out.
    return nullptr;
}

void HandleProperties(Shared& s, Tree& t, const Node& n, Call& c) {
    if (c.method == "Get") {
        const char *in = nullptr, *name = nullptr;
        // "&s" borrows the strings from c.params, so they are not freed here and stay valid only
        // as long as the parameters do.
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
        // An interface that is unknown, or that the node doesn't offer, gives an empty dictionary
        // here, where "Get" answers with an error.
        GDBusInterfaceInfo* info = iface::Find(in);
        if (info != nullptr && Has(n, in) && info->properties != nullptr)
            for (GDBusPropertyInfo** p = info->properties; *p != nullptr; ++p)
                if (GVariant* value = Property(s, t, n, in, (*p)->name))
                    g_variant_builder_add(&b, "{sv}", (*p)->name, value);
        // Passing the builder to g_variant_new ends it and uses up its contents, so it needs no
        // separate end call.
        return c.Return(g_variant_new("(a{sv})", &b));
    }
    if (c.method == "Set") {
        const char *in = nullptr, *name = nullptr;
        GVariant* value = nullptr;
        // Unlike the borrowed strings, "v" hands over a new reference to the value, which must be
        // released whether or not the value is accepted.
        g_variant_get(c.params, "(&s&sv)", &in, &name, &value);
        // The application's Id is the single writable property. The type is tested first because
        // g_variant_get_int32 may only be called on an int32.
        bool ok = std::string_view(in) == iface::kApplication && std::string_view(name) == "Id" &&
                  g_variant_is_of_type(value, G_VARIANT_TYPE_INT32);
        if (ok) {
            std::lock_guard lock(s.mu);
            s.appId = g_variant_get_int32(value);
        }
        // Released only after the id has been read from it, and before either reply, so both paths
        // are covered.
        g_variant_unref(value);
        if (!ok) return c.Error(kErrInvalidArgs, "property is read-only");
        return c.Return(nullptr);
    }
    c.Error(kErrInvalidArgs, "unknown properties method");
}

// Serves the structure of the tree: children, parent index, role, states and interfaces.
// References are built by Shared, and a missing child becomes its null reference, not an error.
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
        // A child can vanish between the count and the lookup. It is skipped, so the array may be
        // shorter than ChildCount and its positions needn't match child indexes.
        for (int i = 0; i < n.ChildCount; ++i)
            if (auto child = s.ChildAt(t, n, i)) g_variant_builder_add_value(&b, s.Ref(*child));
        return c.Return(g_variant_new("(a(so))", &b));
    }
    if (m == "GetIndexInParent") return c.Return(g_variant_new("(i)", s.IndexInParent(t, n.Id)));
    if (m == "GetRelationSet") return c.Return(g_variant_new("(a(ua(so)))", nullptr));
    if (m == "GetRole") return c.Return(g_variant_new("(u)", n.Role));
    // The localized name is the same untranslated one. RoleName returns a view, so it is copied
    // into a string to get the terminated text that "s" needs.
    if (m == "GetRoleName" || m == "GetLocalizedRoleName")
        return c.Return(g_variant_new("(s)", std::string(RoleName(n.Role)).c_str()));
    if (m == "GetState")
        return c.Return(g_variant_new("(@au)", [&] {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("au"));
            // The low word goes first. Focused (12) is bit 12 of the first word, and Checkable
            // (41) is bit 41 - 32 = 9 of the second.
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

// Answers questions about a node's area. The coordinate system named by the caller applies to the
// given point as well as to the returned position.
void HandleComponent(Shared& s, Tree& t, const Node& n, Call& c) {
    const std::string& m = c.method;
    auto contains = [&](int x, int y, Coord coord) {
        Extents e = ExtentsOf(s, t, n, coord);
        // The right and bottom edges are excluded: with X 10 and width 20, 10 to 29 are inside and
        // 30 is not. Neighbours that touch never both claim a point, and an empty area contains
        // none.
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
            // Tree::At wants screen coordinates, so the point is moved by the difference between
            // the node's two positions. For a node at screen X 130 and window X 30, a given x of
            // 35 becomes 35 + 130 - 30 = 135.
            Extents screen = ExtentsOf(s, t, n, Coord::Screen), given = ExtentsOf(s, t, n, static_cast<Coord>(coord));
            hit = t.At(x + screen.X - given.X, y + screen.Y - given.Y);
            // Hitting the node itself means that no descendant lies there, and this is reported as
            // the null reference.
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
        // Nodes with a window-like role report the window layer, and all others the widget layer.
        bool window = n.Role == static_cast<uint32_t>(Role::Frame) || n.Role == static_cast<uint32_t>(Role::Window) ||
                      n.Role == static_cast<uint32_t>(Role::Dialog);
        return c.Return(g_variant_new("(u)", window ? kLayerWindow : kLayerWidget));
    }
    if (m == "GetMDIZOrder") return c.Return(g_variant_new("(n)", gint16{0}));
    // The announcer is turned down before the tree is asked, because the tree has no widget for
    // its id.
    if (m == "GrabFocus") return (void)c.Bool(n.Id != kAnnouncer && t.GrabFocus(n.Id));
    if (m == "GetAlpha") return c.Return(g_variant_new("(d)", 1.0));
    // Moving, resizing and scrolling are the user's.
    c.Bool(false);
}

void HandleAction(Tree& t, const Node& n, Call& c) {
    const std::string& m = c.method;
    // Must come before the index is read below: this method brings no "(i)" argument, while the
    // remaining ones are expected to.
    if (m == "GetActions") {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(sss)"));
        for (const std::string& a : n.Actions) g_variant_builder_add(&b, "(sss)", ValidUtf8(a).c_str(), "", "");
        return c.Return(g_variant_new("(a(sss))", &b));
    }
    int index = 0;
    g_variant_get(c.params, "(i)", &index);
    // This check covers every method below it, so they can index n.Actions directly.
    if (index < 0 || index >= static_cast<int>(n.Actions.size()))
        return c.Error(kErrInvalidArgs, "no action " + std::to_string(index));
    if (m == "GetName" || m == "GetLocalizedName")
        return c.Return(g_variant_new("(s)", ValidUtf8(n.Actions[static_cast<size_t>(index)]).c_str()));
    if (m == "GetDescription" || m == "GetKeyBinding") return c.Return(g_variant_new("(s)", ""));
    if (m == "DoAction") return (void)c.Bool(t.DoAction(n.Id, index));
    c.Error(kErrFailed, "unhandled method " + m);
}

// Packs a range as its text followed by both offsets. The range is in code points and must lie
// within the text, since substr throws when the start is past the end. For "über", 1 to 4 gives
// "ber".
GVariant* Piece(std::u32string_view text, TextRange r) {
    return g_variant_new("(sii)",
                         Utf8(text.substr(static_cast<size_t>(r.Start), static_cast<size_t>(r.End - r.Start))).c_str(),
                         r.Start, r.End);
}

void HandleText(const Node& n, Call& c) {
    const std::string& m = c.method;
    // Offsets on the bus count characters, so the text is decoded once and each method below
    // indexes code points instead of bytes.
    std::u32string text = CodePoints(n.Text);
    int len = static_cast<int>(text.size());
    if (m == "GetText") {
        int start = 0, end = 0;
        g_variant_get(c.params, "(ii)", &start, &end);
        // Start is clamped first because it is the lower bound for end. With 5 characters, (2, -1)
        // becomes 2 to 5, and the reversed (4, 2) becomes 4 to 4, an empty string.
        start = std::clamp(start, 0, len);
        end = end < 0 ? len : std::clamp(end, start, len);
        return c.Return(g_variant_new(
            "(s)", Utf8(std::u32string_view(text).substr(static_cast<size_t>(start), static_cast<size_t>(end - start)))
                       .c_str()));
    }
    if (m == "GetCharacterAtOffset") {
        int offset = 0;
        g_variant_get(c.params, "(i)", &offset);
        // An offset outside the text, including the one just past the last character, answers 0
        // and not an error.
        int ch = offset >= 0 && offset < len ? static_cast<int>(text[static_cast<size_t>(offset)]) : 0;
        return c.Return(g_variant_new("(i)", ch));
    }
    if (m == "GetStringAtOffset" || m == "GetTextAtOffset" || m == "GetTextBeforeOffset" || m == "GetTextAfterOffset") {
        int offset = 0;
        uint32_t kind = 0;
        g_variant_get(c.params, "(iu)", &offset, &kind);
        TextRange r;
        // The kind comes from the bus as a plain number, so it is capped before the cast: a
        // granularity of 9 becomes 4, and a boundary of 9 becomes 6 in the branches below.
        if (m == "GetStringAtOffset") r = StringAt(text, offset, static_cast<Granularity>(std::min<uint32_t>(kind, 4)));
        else if (m == "GetTextAtOffset") r = RangeAt(text, offset, static_cast<Boundary>(std::min<uint32_t>(kind, 6)));
        else if (m == "GetTextBeforeOffset")
            r = RangeBefore(text, offset, static_cast<Boundary>(std::min<uint32_t>(kind, 6)));
        else r = RangeAfter(text, offset, static_cast<Boundary>(std::min<uint32_t>(kind, 6)));
        return c.Return(Piece(text, r));
    }
    // The whole text is one run without attributes, so the answer is the range 0 to len whatever
    // offset was asked for.
    if (m == "GetAttributes" || m == "GetAttributeRun")
        return c.Return(g_variant_new("(@a{ss}ii)", EmptyAttributes(), 0, len));
    if (m == "GetDefaultAttributes" || m == "GetDefaultAttributeSet")
        return c.Return(g_variant_new("(@a{ss})", EmptyAttributes()));
    if (m == "GetNSelections") return c.Return(g_variant_new("(i)", 0));
    if (m == "GetSelection") return c.Return(g_variant_new("(ii)", 0, 0));
    // The caret and selections follow the user's keyboard, not the reader.
    c.Bool(false);
}

// Each edit is made on a decoded copy of the node's text, and the complete result goes to
// Tree::SetText, whose answer becomes the reply. The announcer doesn't get here, because its
// record isn't editable.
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
        // The count limits how many characters of the value are used: 2 with "abc" inserts "ab". A
        // negative count, or one beyond the length, inserts it all.
        if (count >= 0 && count < static_cast<int>(insert.size())) insert.resize(static_cast<size_t>(count));
        // A position outside the text moves to the nearest end, so 99 in a text of 5 characters
        // appends. Without the clamp, insert would throw.
        text.insert(static_cast<size_t>(std::clamp(position, 0, len)), insert);
        return (void)c.Bool(t.SetText(n.Id, Utf8(text)));
    }
    if (m == "DeleteText") {
        int start = 0, end = 0;
        g_variant_get(c.params, "(ii)", &start, &end);
        // The same rule as in GetText: a negative end means the end of the text, and a reversed
        // range deletes nothing.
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
    // These are indexes among the node's children, not node ids, so ChildAt is still needed to
    // reach a selected child.
    std::vector<int> selected = t.SelectedChildren(n.Id);
    int index = 0;
    // Only a one-argument call is unpacked, because g_variant_get must not be given a format that
    // differs from the tuple. Otherwise the index stays 0.
    if (g_variant_n_children(c.params) == 1) g_variant_get(c.params, "(i)", &index);
    if (m == "GetSelectedChild") {
        std::optional<NodeId> child;
        // Here the index counts within the selection. With children 2 and 5 selected, index 1
        // gives child 5. SelectChild and IsChildSelected take a child index instead, so 1 is not
        // selected in that case.
        if (index >= 0 && index < static_cast<int>(selected.size()))
            child = s.ChildAt(t, n, selected[static_cast<size_t>(index)]);
        return c.Return(g_variant_new("(@(so))", s.RefOrNull(child)));
    }
    if (m == "SelectChild") return (void)c.Bool(t.SelectChild(n.Id, index));
    if (m == "IsChildSelected") return (void)c.Bool(std::ranges::find(selected, index) != selected.end());
    // Deselecting is not offered by the widgets (a selection is replaced, never emptied).
    c.Bool(false);
}

}  // namespace

void Answer(Shared& s, Call& c) {
    // Loaded once, so the whole call works with the same tree. Null means that the application no
    // longer serves one.
    Tree* t = s.tree.load();
    if (t == nullptr) return c.Error(kErrFailed, "the application stopped serving accessibility");
    // The lookup goes through Shared so that a call on the announcer finds its record too.
    auto node = s.Get(*t, c.id);
    if (!node) {
        // A reader asking a vanished object for its state learns that it is gone.
        if (c.iface == iface::kAccessible && c.method == "GetState")
            return c.Return(g_variant_new("(@au)", [] {
                GVariantBuilder b;
                g_variant_builder_init(&b, G_VARIANT_TYPE("au"));
                // Defunct is state 6, so the first word is 1 << 6 = 64 and the second is 0.
                g_variant_builder_add(&b, "u", uint32_t{1} << static_cast<uint32_t>(State::Defunct));
                g_variant_builder_add(&b, "u", uint32_t{0});
                return g_variant_builder_end(&b);
            }()));
        return c.Error(kErrUnknownObject, "the object is gone");
    }
    // Has to come before the Has check, which doesn't list this interface and would refuse it.
    // HandleProperties deals with the interface named in the arguments instead.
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
    // Reached when Has accepts an interface that has no handler above. Value is such a case: its
    // contents are served as properties only.
    c.Error(kErrUnknownInterface, "no interface " + c.iface);
}

}  // namespace desktop_bus
