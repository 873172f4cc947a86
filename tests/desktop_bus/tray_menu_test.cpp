// The menu's wire form: which entries a layout asks the client for at each depth, what a node
// carries, and the entry properties against the interface's defaults.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop_bus/tray_menu.h"

namespace db = desktop_bus;
namespace wire = desktop_bus::traymenu;

namespace {

// Runs wire::Layout, wire::Property and wire::DefaultedProperties on small in-memory menus, with
// no bus connection. A layout comes back as a GVariant, which Read turns into a tree of Node so
// that tests can compare ids, printed properties and child counts. CountingMenu supplies the large
// menu and records the requests for children, while the looping and single-entry menus are
// declared where they are used. Menu state is read only after the layout call has returned.
constexpr int kSubmenu = 2;
// Row i has the id 1000 + i, so 10000 rows take 1000 to 10999. The ids of the top entries start at
// 1 and must stay below this; the tests use at most 30.
constexpr int kFirstRow = 1000;

// A root of `top` entries, the second a submenu of `rows` check entries (the fourth of which is
// itself a submenu of one). Counts the children it is asked for, per parent.
struct CountingMenu : db::TrayMenu {
    int top, rows;
    // A parent that was never asked has no key at all, so comparing the whole map also catches a
    // request that should not have happened.
    std::map<int, int> asked;

    CountingMenu(int topCount, int rowCount) : top(topCount), rows(rowCount) {}

    // Children only marks the entry as a submenu here: entry 2 lists one id even when Items
    // returns 10000 rows for it.
    db::MenuItem Make(int id) {
        db::MenuItem item{.Id = id, .Label = "Entry " + std::to_string(id)};
        if (id == kSubmenu) item.Children = {kFirstRow};
        if (id >= kFirstRow) item.ToggleType = db::MenuItem::Check;
        if (id == kFirstRow + 3) item.Children = {5};
        return item;
    }
    std::vector<db::MenuItem> Items(int parent) override {
        // Counted before the parent is looked at, so a request for a leaf's children would show up
        // too, although it yields an empty list.
        ++asked[parent];
        std::vector<db::MenuItem> out;
        if (parent == 0)
            for (int i = 1; i <= top; ++i) out.push_back(Make(i));
        else if (parent == kSubmenu)
            for (int i = 0; i < rows; ++i) out.push_back(Make(kFirstRow + i));
        else if (parent == kFirstRow + 3) out.push_back(Make(5));
        return out;
    }
    std::optional<db::MenuItem> Item(int id) override {
        // The root, id 0, is not found here, and neither is a row past the end: with 2 rows, 1001
        // is known and 1002 is not. Lookups leave `asked` untouched.
        if ((id >= 1 && id <= top) || (id >= kFirstRow && id < kFirstRow + rows)) return Make(id);
        return std::nullopt;
    }
    void Clicked(int) override {}
    void Activate() override {}
};

struct Node {
    int id = -1;
    std::map<std::string, std::string> props;  // printed values
    std::vector<Node> children;
};

// Reads (ia{sv}av) back, taking the floating reference.
Node Read(GVariant* v) {
    Node n;
    // A fresh layout is floating and becomes owned here. A nested child is not floating, so this
    // adds a reference; the unref at the end of Read drops that one and the caller's loop drops
    // its own.
    g_variant_ref_sink(v);
    GVariant *props = nullptr, *children = nullptr;
    // The @ formats hand out both containers as new references, released below.
    g_variant_get(v, "(i@a{sv}@av)", &n.id, &props, &children);
    GVariantIter it;
    g_variant_iter_init(&it, props);
    const char* key = nullptr;
    GVariant* value = nullptr;
    // The key is borrowed from `props` and copied into the map, but each value is a new reference
    // that has to be released on every pass.
    while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
        // FALSE leaves out type annotations; strings keep their quotes, so a label x prints as
        // 'x'.
        gchar* text = g_variant_print(value, FALSE);
        n.props[key] = text;
        g_free(text);
        g_variant_unref(value);
    }
    g_variant_iter_init(&it, children);
    GVariant* child = nullptr;
    while (g_variant_iter_next(&it, "v", &child)) {
        n.children.push_back(Read(child));
        g_variant_unref(child);
    }
    g_variant_unref(props);
    g_variant_unref(children);
    g_variant_unref(v);
    return n;
}

int Count(const Node& n) {
    int c = 1;
    for (const Node& child : n.children) c += Count(child);
    return c;
}

// Depth 0 is the node alone and -1 sets no limit. At depth 2 the root and entry 2 are each asked
// once, giving 1 + 30 + 10000 nodes; row 1003 is a submenu too, but its child lies one level
// further down and is only reached with -1.
TEST(TrayLayout, BuildsOnlyAsDeepAsAsked) {
    struct Case {
        int parent, depth;
        std::map<int, int> asked;  // children asked for, per parent
        int nodes;                 // in the answer, the node itself included
    } cases[] = {
        {0, 0, {}, 1},
        {0, 1, {{0, 1}}, 1 + 30},
        {0, 2, {{0, 1}, {kSubmenu, 1}}, 1 + 30 + 10000},
        {0, -1, {{0, 1}, {kSubmenu, 1}, {kFirstRow + 3, 1}}, 1 + 30 + 10000 + 1},
        {kSubmenu, 0, {}, 1},
        {kSubmenu, 1, {{kSubmenu, 1}}, 1 + 10000},
        {kFirstRow + 3, -1, {{kFirstRow + 3, 1}}, 2},
        {7, -1, {}, 1},  // a leaf is never asked for children
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("parent " + std::to_string(c.parent) + " depth " + std::to_string(c.depth));
        // A new menu for each case, since the counts add up over a menu's lifetime.
        CountingMenu menu(30, 10000);
        Node n = Read(wire::Layout(menu, c.parent, c.depth, {}));
        EXPECT_EQ(n.id, c.parent);
        EXPECT_EQ(menu.asked, c.asked);
        EXPECT_EQ(Count(n), c.nodes);
    }
}

TEST(TrayLayout, RootIsASubmenuAndUnknownEntriesHaveNoLayout) {
    CountingMenu menu(3, 0);
    // Even at depth 0 the root says it has children, without Items being called to find out.
    Node root = Read(wire::Layout(menu, 0, 0, {}));
    EXPECT_EQ(root.props, (std::map<std::string, std::string>{{"children-display", "'submenu'"}}));
    EXPECT_EQ(wire::Layout(menu, 99, -1, {}), nullptr);
    EXPECT_TRUE(menu.asked.empty());
}

// An entry that lists itself as its child (a client's bug) must not make the answer endless.
TEST(TrayLayout, AMenuThatLoopsStopsAtTheDepthLimit) {
    struct Loop : db::TrayMenu {
        db::MenuItem self{.Id = 1, .Label = "again", .Children = {1}};
        std::vector<db::MenuItem> Items(int) override { return {self}; }
        std::optional<db::MenuItem> Item(int) override { return self; }
        void Clicked(int) override {}
        void Activate() override {}
    } menu;
    Node n = Read(wire::Layout(menu, 1, -1, {}));
    int depth = 0;
    // Follows first children and counts the steps, not the nodes: a chain of three nodes gives 2.
    // The starting node is therefore not part of the limit.
    for (const Node* p = &n; !p->children.empty(); p = &p->children[0]) ++depth;
    EXPECT_EQ(depth, wire::kMaxDepth);
}

TEST(TrayLayout, PropertyNamesFilterEveryNode) {
    CountingMenu menu(3, 2);
    Node n = Read(wire::Layout(menu, 0, -1, {"toggle-state", "no-such-property"}));
    // Fatal on a mismatch, because the lines below index into the children.
    ASSERT_EQ(n.children.size(), 3u);
    EXPECT_TRUE(n.props.empty());
    EXPECT_TRUE(n.children[0].props.empty());
    ASSERT_EQ(n.children[1].children.size(), 2u);
    // A check entry that is off still sends its 0, since the default for this property is -1.
    EXPECT_EQ(n.children[1].children[0].props, (std::map<std::string, std::string>{{"toggle-state", "0"}}));
}

// The menu returns the same item for whatever id it is asked. Depth 0 keeps the item's children
// out of the answer, so they show only as children-display. The item needs a nonzero id, as 0
// would ask for the root.
std::map<std::string, std::string> Props(const db::MenuItem& item) {
    struct One : db::TrayMenu {
        db::MenuItem item;
        std::vector<db::MenuItem> Items(int) override { return {}; }
        std::optional<db::MenuItem> Item(int) override { return item; }
        void Clicked(int) override {}
        void Activate() override {}
    } menu;
    menu.item = item;
    return Read(wire::Layout(menu, item.Id, 0, {})).props;
}

// Each entry sends what differs from the defaults; what it leaves out is what a change notice
// lists as removed, so a panel holding an old value resets it.
TEST(TrayLayout, EntryPropertiesAgainstTheDefaults) {
    using P = std::map<std::string, std::string>;
    struct Case {
        const char* what;
        db::MenuItem item;
        P props;
    } cases[] = {
        {"plain", {.Id = 1, .Label = "_Show"}, P{{"label", "'_Show'"}}},
        {"disabled, hidden",
         {.Id = 1, .Label = "x", .Enabled = false, .Visible = false},
         P{{"label", "'x'"}, {"enabled", "false"}, {"visible", "false"}}},
        {"check on",
         {.Id = 1, .Label = "x", .ToggleType = db::MenuItem::Check, .ToggleState = 1},
         P{{"label", "'x'"}, {"toggle-type", "'checkmark'"}, {"toggle-state", "1"}}},
        {"check state other than 0/1 reads as on",
         {.Id = 1, .Label = "x", .ToggleType = db::MenuItem::Check, .ToggleState = 7},
         P{{"label", "'x'"}, {"toggle-type", "'checkmark'"}, {"toggle-state", "1"}}},
        {"toggle state without a toggle is not sent", {.Id = 1, .Label = "x", .ToggleState = 1}, P{{"label", "'x'"}}},
        {"separator: its label is not sent", {.Id = 1, .Label = "x", .Separator = true}, P{{"type", "'separator'"}}},
        {"submenu", {.Id = 1, .Label = "x", .Children = {4}}, P{{"label", "'x'"}, {"children-display", "'submenu'"}}},
        {"label not UTF-8 is sent empty", {.Id = 1, .Label = "caf\xe9"}, P{{"label", "''"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Props(c.item), c.props);
        std::vector<std::string> defaulted = wire::DefaultedProperties(c.item);
        for (const auto& [name, value] : c.props)
            EXPECT_EQ(std::count(defaulted.begin(), defaulted.end(), name), 0) << name;
        // Seven properties exist in all, and each must be either sent or listed as defaulted. The
        // plain entry sends 1 and defaults 6; the disabled, hidden one sends 3 and defaults 4.
        EXPECT_EQ(defaulted.size() + c.props.size(), 7u);
    }
}

TEST(TrayLayout, SinglePropertyFallsBackToItsDefault) {
    db::MenuItem item{.Id = 1, .Label = "x"};
    struct Case {
        const char* name;
        const char* printed;  // nullptr: unknown property
    } cases[] = {{"enabled", "true"}, {"visible", "true"},        {"type", "'standard'"}, {"toggle-state", "-1"},
                 {"label", "'x'"},    {"children-display", "''"}, {"icon-name", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Unlike a layout, a single property is answered even when it equals its default; only an
        // unknown name gives nullptr.
        GVariant* v = wire::Property(item, c.name);
        if (c.printed == nullptr) {
            EXPECT_EQ(v, nullptr);
            continue;
        }
        ASSERT_NE(v, nullptr);
        // Takes over the floating reference so that the unref below frees the value.
        g_variant_ref_sink(v);
        gchar* text = g_variant_print(v, FALSE);
        EXPECT_STREQ(text, c.printed);
        g_free(text);
        g_variant_unref(v);
    }
}

}  // namespace
