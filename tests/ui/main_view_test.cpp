// The main view built headless over the real widgets: the navigation tree from the tags, the
// selection saved in the settings, the destinations panel with its search, the rows driven by
// real tunnel starts of the fake tunnel program, and the clean-up when the window closes.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "build/settings.h"
#include "support/testutil.h"
#include "ui_fixture.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"
#include "tunnel/tunnel_fixture.h"
#include "ui/destination_row.h"
#include "ui/destinations.h"
#include "ui/initialization.h"
#include "ui/main_window.h"

namespace ui {
namespace {

using connections::Connection;
using connections::ConnectionPtr;
using toolkit::testing::Driver;

// A main view over a list of our own, with settings in a temporary directory.
struct Fixture : uitest::UiFixture {
    // ShownNames skips labels left of this edge, so that tree titles don't count as destinations.
    // PanelFixture sets it to 0, because it shows the panel without a tree beside it.
    float listX = 190;  // the list's left edge in the main view

    // Writes straight into the list's map, so a second call with the same id replaces the first
    // destination. Nothing on screen follows by itself: a test adds before it builds the view, or
    // rebuilds the list afterwards. The address is derived from the name: "box" gets
    // "box.example", which the row tests look for.
    ConnectionPtr Add(const std::string& id, const std::string& name, std::vector<std::string> tags = {},
                      const std::string& type = "tcp") {
        auto c = std::make_shared<Connection>();
        c->Name = name;
        c->ZTNAUrl = name + ".example";
        c->AppType = type;
        c->Tags = std::move(tags);
        list->Connections[id] = c;
        return c;
    }

    // Each call builds a new view from the list and settings as they are now, so a test sets
    // TagState before calling it. The branches are opened because nodes below a closed one have no
    // visible row and no label to tap or read.
    std::shared_ptr<MainView> ShowMain() {
        auto view = std::dynamic_pointer_cast<MainView>(mainWindow(app));
        container->SetObjects({view});
        view->NavTree()->OpenAllBranches();
        driver.Frame(2);
        return view;
    }

    // Texts of the labels in the left quarter (the tree), top to bottom.
    std::vector<std::string> TreeLabels() const {
        std::vector<toolkit::Hit> hits;
        // The version label also lies in this quarter, so it is left out by its text. Hits are
        // sorted by height afterwards because their drawing order need not be their order on
        // screen.
        for (const auto& hit : driver.Hits()) {
            if (hit.Kind == "label" && hit.Area.X < 190 && hit.Text != "v" + build::APP_VERSION) hits.push_back(hit);
        }
        std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.Area.Y < b.Area.Y; });
        std::vector<std::string> texts;
        for (const auto& hit : hits) texts.push_back(hit.Text);
        return texts;
    }

    // Names shown in the list, top to bottom.
    std::vector<std::string> ShownNames() const {
        // Goes from the list to the screen: a name counts when a label with that text is drawn
        // right of listX. This needs names that are unique in the list and differ from the tag
        // titles, since one hit is looked up per name.
        std::vector<std::string> names;
        for (const auto& [id, c] : list->Connections) {
            if (auto hit = driver.Find(c->Name, "label"); hit && hit->Area.X >= listX) names.push_back(c->Name);
        }
        // The map's order says nothing about the rows, so the labels' heights decide. Each name
        // here was found a moment ago and no frame is drawn in between, so both lookups can be
        // dereferenced.
        std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
            return driver.Find(a, "label")->Area.Y < driver.Find(b, "label")->Area.Y;
        });
        return names;
    }
};

// The casts are unchecked: they hold as long as the list entry's object is a DestinationRow. A
// destination without a row gives null, so test it before use where the row may have been handed
// on.
std::shared_ptr<DestinationRow> RowOf(const Connection& c) {
    return std::static_pointer_cast<DestinationRow>(std::static_pointer_cast<toolkit::Widget>(c.ListEntry.Object));
}

TEST(NavTreeTest, NodesFromTheTags) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> tags;  // per destination, walked in this order
        std::vector<std::string> rows;               // keys, branches open
        std::vector<std::string> labels;             // titles as shown
    };
    // Tags are split at slashes, the pieces trimmed and empty ones dropped: " prod / /sap "
    // becomes "prod/sap", and "prod//rdp/" becomes "prod/rdp". Children keep the order in which
    // they were met (sap before rdp), while the top level is sorted by bytes, so Alpha (A is 65)
    // precedes beta (b is 98). A tag "default" shares the key of the root node, which then shows
    // that title.
    const std::vector<Case> cases = {
        {"no tags", {{}, {}}, {"default"}, {"All Destinations"}},
        {"two children",
         {{"prod/sap"}, {"prod/rdp"}},
         {"default", "prod", "prod/sap", "prod/rdp"},
         {"All Destinations", "prod", "sap", "rdp"}},
        {"spaces and empty pieces",
         {{" prod / /sap "}, {"prod//rdp/"}},
         {"default", "prod", "prod/sap", "prod/rdp"},
         {"All Destinations", "prod", "sap", "rdp"}},
        {"only slashes and spaces", {{" / ", ""}}, {"default"}, {"All Destinations"}},
        {"three levels", {{"a/b/c"}}, {"default", "a", "a/b", "a/b/c"}, {"All Destinations", "a", "b", "c"}},
        {"byte order at the top",
         {{"beta", "zeta"}, {"Alpha"}},
         {"default", "Alpha", "beta", "zeta"},
         {"All Destinations", "Alpha", "beta", "zeta"}},
        {"tag named default", {{"default"}}, {"default"}, {"default"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The ids are the indexes in the case, one digit each, so sorting them as text gives the
        // order of the case.
        for (size_t i = 0; i < c.tags.size(); ++i) f.Add(std::to_string(i), "d" + std::to_string(i), c.tags[i]);
        auto view = f.ShowMain();
        EXPECT_EQ(view->NavTree()->Tree->VisibleRows(), c.rows);
        EXPECT_EQ(f.TreeLabels(), c.labels);
        for (const auto& key : c.rows) {
            // Must come before the subscript below, which would insert an empty panel for a
            // missing key and then dereference its filter.
            ASSERT_TRUE(mainPanels.count(key)) << key;
            // The root node's filter has an empty tag, so it shows destinations whatever their
            // tags; other nodes filter by their own key. The last case is the exception: there a
            // real tag claimed the key "default", so the filter carries that tag.
            EXPECT_EQ(mainPanels[key].Filter->Tag, key == "default" && c.labels[0] != "default" ? "" : key);
        }
    }
}

TEST(NavTreeTest, SelectingANodeShowsItsDestinationsAndSavesItOnce) {
    Fixture f;
    f.Add("1", "sapbox", {"prod/sap"});
    f.Add("2", "rdpbox", {"prod/rdp"});
    f.Add("3", "other", {"test"});
    auto view = f.ShowMain();
    // Nothing selected yet: the welcome view.
    EXPECT_TRUE(f.driver.Shows("Orvane ZTNA v" + build::APP_VERSION));

    // The watch starts after the view is built, so writes made while building don't count.
    // Non-blocking mode matters: with an empty queue, read fails at once and ends the loop below
    // instead of hanging the test. The two event kinds cover a file renamed into place and one
    // written directly.
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, f.dir.str().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    // Drains the queue and returns the writes since the previous call, so each step below starts
    // again from zero.
    auto writes = [&] {
        int count = 0;
        // The events are read in place through a cast, which needs the buffer aligned like the
        // struct.
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                // Events without a name have len 0. The name is padded with zero bytes up to len,
                // so the string ends at the first zero, while the step to the next event has to
                // add the whole len to the header's size.
                if (event->len && std::string(event->name) == "config.yaml") ++count;
                p += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    };

    struct Step {
        const char* tap;
        std::string key;
        std::vector<std::string> names;
    };
    // A parent node shows the destinations of its children too. The rows are sorted by name, not
    // by id: sapbox has id 1 and rdpbox id 2, yet rdpbox comes first.
    for (const Step& step : {Step{"prod", "prod", {"rdpbox", "sapbox"}}, Step{"sap", "prod/sap", {"sapbox"}},
                             Step{"All Destinations", "default", {"other", "rdpbox", "sapbox"}}}) {
        SCOPED_TRACE(step.tap);
        ASSERT_TRUE(f.driver.Tap(step.tap, "label"));
        f.driver.Frame(2);
        EXPECT_EQ(f.settings->TagState, step.key);
        EXPECT_EQ(f.ShownNames(), step.names);
        EXPECT_FALSE(f.driver.Shows("Orvane ZTNA v" + build::APP_VERSION));
        // One tap, one save: a selection that triggered itself again, or saved on redraw, would
        // show here as 2 or more.
        EXPECT_EQ(writes(), 1);
        // Reads the file back from disk, because the settings in memory would have the new key
        // even if the wrong content had been written.
        auto saved = config::NewConfig(f.settings->GetFullPath());
        EXPECT_EQ(saved.config.TagState, step.key);
    }
    ::close(watch);
}

// The panel on the right goes, with its search field, when another node replaces it, though
// its destinations keep their last row (and its callbacks) until another panel shows them.
TEST(NavTreeTest, AReplacedPanelIsFreed) {
    Fixture f;
    auto running = f.Add("1", "sapbox", {"prod"});
    f.Add("2", "other", {"test"});
    auto view = f.ShowMain();

    ASSERT_TRUE(f.driver.Tap("prod", "label"));
    f.driver.Frame(2);
    // The shortcut moves the focus into the panel's search field, which gives the test a handle on
    // a widget inside the panel.
    f.driver.PressKey(toolkit::ShortcutFind.Key, toolkit::ShortcutFind.Modifiers);
    f.driver.Frame();
    // A weak pointer, so that the test itself doesn't keep the field alive and spoil the check at
    // the end. The lock in the next statement is a temporary and is gone when that statement ends.
    std::weak_ptr<toolkit::Widget> search = f.driver.Window()->Focused();
    ASSERT_TRUE(std::dynamic_pointer_cast<toolkit::Entry>(search.lock()));
    ASSERT_TRUE(RowOf(*running));
    // This destination isn't tagged "test", so the next panel doesn't take over its row. If one of
    // these callbacks owned the panel, the search field would outlive the switch and the weak
    // pointer would not expire.
    running->Refresh();  // the row's callbacks as the destination's refresh sets them

    ASSERT_TRUE(f.driver.Tap("test", "label"));
    f.driver.Frame(2);
    EXPECT_TRUE(search.expired());
    EXPECT_EQ(f.ShownNames(), std::vector<std::string>{"other"});
}

TEST(NavTreeTest, TheSavedNodeIsShownAgainEvenWhenItsDestinationsAreGone) {
    Fixture f;
    f.Add("1", "gonebox", {"gone"});
    f.Add("2", "stays", {});
    // Set before the view is built, which is when the saved node is looked up and selected without
    // a tap.
    f.settings->TagState = "gone";
    f.ShowMain();
    EXPECT_EQ(f.ShownNames(), std::vector<std::string>{"gonebox"});
    EXPECT_TRUE(f.log.Contains("selected tag: gone"));

    // The last destination of the tag is deleted; the next main view finds the stale entry.
    f.list->Connections.erase("1");
    // The panels are kept in tables that outlive a view, so the one for "gone" is still there from
    // the first build. The tree has no row for it any more, but its search field is shown over an
    // empty list.
    auto view = f.ShowMain();
    EXPECT_EQ(view->NavTree()->Tree->VisibleRows(), std::vector<std::string>{"default"});
    EXPECT_TRUE(f.driver.Find("Search Connections...", "entry-placeholder").has_value());
    EXPECT_TRUE(f.ShownNames().empty());
    EXPECT_FALSE(f.driver.Shows("Orvane ZTNA v" + build::APP_VERSION));

    // A key nobody ever had: only the welcome view.
    resetMainTables();
    f.settings->TagState = "never";
    f.ShowMain();
    EXPECT_TRUE(f.driver.Shows("Orvane ZTNA v" + build::APP_VERSION));
}

TEST(NavTreeTest, ANodeWithoutPanelKeepsDrawErrorAndCannotBeSelected) {
    std::vector<std::string> errors;
    toolkit::SetLogSink([&](toolkit::LogLevel level, const std::string& message) {
        if (level == toolkit::LogLevel::Error) errors.push_back(message);
    });
    Fixture f;
    auto view = f.ShowMain();
    // The empty key holds the top-level nodes. The added key has no entry in mainPanels, so the
    // tree makes a row for it but finds no title to put in it.
    mainIndex[""].push_back("ghost");
    view->NavTree()->Refresh();
    f.driver.Frame(2);
    EXPECT_TRUE(f.driver.Find("Draw Error", "label").has_value());
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Missing panel: ghost"), errors.end());
    // The tap lands on a real row, yet neither the saved tag nor the welcome view may change: a
    // key without a panel must not reach the settings.
    ASSERT_TRUE(f.driver.Tap("Draw Error", "label"));
    f.driver.Frame(2);
    EXPECT_EQ(f.settings->TagState, "");
    EXPECT_TRUE(f.driver.Shows("Orvane ZTNA v" + build::APP_VERSION));
    toolkit::SetLogSink({});
}

// The panel alone, on a list widget of the test's own.
struct PanelFixture : Fixture {
    // Filter and list widget belong to the fixture, so a second ShowPanel builds a new panel over
    // the same two objects. That is how the tests see what a new panel resets and what the list
    // keeps.
    std::shared_ptr<connections::FilterInfo> filter = std::make_shared<connections::FilterInfo>();
    std::shared_ptr<toolkit::List> listWidget = std::make_shared<toolkit::List>();

    PanelFixture() { listX = 0; }

    // Returns the search field, found by its placeholder, or null if it isn't drawn. The driver
    // reports a raw pointer, from which a shared one is made so that tests can compare and keep
    // fields.
    std::shared_ptr<toolkit::Entry> ShowPanel() {
        DestinationsPanelOptions options;
        options.List = listWidget;
        options.NavTree = std::make_shared<NavTreeConstruct>();
        options.Filter = filter;
        container->SetObjects({Destinations(app, options)});
        driver.Frame(2);
        auto hit = driver.Find("Search Connections...", "entry-placeholder");
        return hit ? std::static_pointer_cast<toolkit::Entry>(hit->Source->shared_from_this()) : nullptr;
    }
    // Goes through the keyboard, as a user would: focus by the shortcut, delete the old text,
    // type, and press Enter if asked. Typing changes the text one character at a time, unlike
    // SetText.
    void Search(const std::string& text, bool submit) {
        auto hit = driver.Find("Search Connections...", "entry-placeholder");
        auto* entry = dynamic_cast<toolkit::Entry*>(hit->Source);
        driver.PressKey(toolkit::ShortcutFind.Key, toolkit::ShortcutFind.Modifiers);
        driver.Frame();
        // The limit of 20 is enough for the texts used here, at most 8 characters, and keeps a
        // backspace that does nothing from looping forever.
        for (int i = 0; i < 20 && !entry->Text().empty(); ++i) driver.PressKey(259 /* backspace */);
        if (!text.empty()) driver.Type(text);
        if (submit) driver.PressKey(257 /* enter */);
        driver.Frame(2);
    }
};

TEST(DestinationsPanelTest, SearchFiltersAndAnInvalidExpressionChangesNothing) {
    PanelFixture f;
    f.Add("1", "alpha");
    f.Add("2", "beta");
    f.Add("3", "secret")->Hidden = true;
    auto entry = f.ShowPanel();
    ASSERT_TRUE(entry);
    EXPECT_EQ(f.ShownNames(), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(entry->ActionIcon(), toolkit::Icon::Search);

    struct Step {
        std::string text;
        std::vector<std::string> names;
    };
    // The order of the steps matters. "[" is no valid expression, so the result of "al" before it
    // stays. "[b]" would fit neither result by chance: it drops alpha and brings back beta.
    // "secret|a" matches all three names, but the hidden one stays out. The empty text brings both
    // visible ones back.
    for (const Step& step : {Step{"al", {"alpha"}}, Step{"[", {"alpha"}}, Step{"[b]", {"beta"}},
                             Step{"secret|a", {"alpha", "beta"}}, Step{"", {"alpha", "beta"}}}) {
        SCOPED_TRACE(step.text);
        entry->SetText(step.text);  // one change with the whole text
        f.driver.Frame(2);
        EXPECT_EQ(f.ShownNames(), step.names);
    }
    // The expected text is taken from the same compiler call, so the test doesn't depend on the
    // wording of the regex error.
    EXPECT_FALSE(
        f.log.WithMessage("error compiling regex: " + connections::Regex::Compile("[").error().message).empty());
    EXPECT_TRUE(f.log.Contains("filter set [b]"));
}

TEST(DestinationsPanelTest, FromAThousandDestinationsOnlyEnterFilters) {
    PanelFixture f;
    // Starting at 1000 gives all names four digits, dest1000 to dest1999, so "dest1999" matches
    // exactly one of them.
    for (int i = 0; i < 1000; ++i) f.Add(std::to_string(i), "dest" + std::to_string(1000 + i));
    f.ShowPanel();
    EXPECT_EQ(f.listWidget->Length(), 1000);
    // With a thousand rows typing alone leaves the length unchanged; with the two rows of the next
    // test it filters at once. The length is checked rather than the names because a long list
    // draws just the rows in view.
    f.Search("dest1999", false);
    EXPECT_EQ(f.listWidget->Length(), 1000);
    f.Search("dest1999", true);
    EXPECT_EQ(f.listWidget->Length(), 1);
    EXPECT_EQ(f.ShownNames(), std::vector<std::string>{"dest1999"});
}

TEST(DestinationsPanelTest, ANewPanelStartsWithAnEmptySearchAndOwnsControlF) {
    PanelFixture f;
    f.Add("1", "alpha");
    f.Add("2", "beta");
    auto first = f.ShowPanel();
    f.Search("alpha", false);
    EXPECT_EQ(f.ShownNames(), std::vector<std::string>{"alpha"});

    // The first panel left the filter at "alpha" and the second one gets the same filter object.
    // Beta must be back, so building a panel has to clear the filter along with the text.
    auto second = f.ShowPanel();
    ASSERT_NE(first, second);
    EXPECT_EQ(second->Text(), "");
    EXPECT_EQ(f.ShownNames(), (std::vector<std::string>{"alpha", "beta"}));
    // Both panels have bound this shortcut in the same window; the focus has to go to the field on
    // screen, not to the replaced one.
    f.driver.PressKey(toolkit::ShortcutFind.Key, toolkit::ShortcutFind.Modifiers);
    f.driver.Frame();
    EXPECT_EQ(f.driver.Window()->Focused(), second);
}

// The keyboard's place in the list is a destination, not a row number: a rebuilt list keeps it.
TEST(DestinationsPanelTest, TheSelectionStaysOnItsDestinationWhenTheListChanges) {
    PanelFixture f;
    f.Add("1", "beta");
    f.Add("2", "delta");
    f.ShowPanel();
    // Rows are sorted by name, so beta is row 0 and delta row 1.
    f.listWidget->Select(1);
    f.Add("3", "alpha");  // sorts first: delta moves to row 2
    // Enter on an empty search rebuilds the list without filtering anything out: alpha 0, beta 1,
    // delta 2. A selection kept as a number would still say 1, which is now beta.
    f.Search("", true);
    EXPECT_EQ(f.listWidget->SelectedRow(), 2);
    f.Search("beta", true);  // delta is not shown: nothing is selected
    EXPECT_EQ(f.listWidget->SelectedRow(), -1);
}

TEST(DestinationRowTest, EveryStateOfTheRow) {
    struct Case {
        connections::Status status;
        const char* type;
        bool busy;
        const char* connect;
        toolkit::Icon connectIcon, stateIcon, launch;
        bool enabled;
        const char* state;  // the row's second line
    };
    using enum toolkit::Icon;
    // Declared outside the loop because each case has its own fixture and row, while the width has
    // to be the same across all of them.
    std::optional<float> firstWidth;
    // A failed tunnel looks unlike a stopped one, and neither like a check box.
    const std::vector<Case> cases = {
        {connections::StatusStarting, "rdp", true, "Start", Login, StateIdle, None, false, "Starting\u2026"},
        {connections::StatusConnected, "tcp", false, "Stop", Logout, StateConnected, None, true, "Connected on"},
        {connections::StatusConnected, "ssh", false, "Stop", Logout, StateConnected, Copy, true, "Connected on"},
        {connections::StatusConnected, "rdp", false, "Stop", Logout, StateConnected, Play, true, "Connected on"},
        {connections::StatusConnected, "sapgui", false, "Stop", Logout, StateConnected, Play, true, "Connected on"},
        {connections::StatusConnected, "saperion", false, "Stop", Logout, StateConnected, Play, true, "Connected on"},
        {connections::StatusFailed, "rdp", false, "Start", Login, StateFailed, None, true, "The tunnel failed"},
        {connections::StatusStopped, "ssh", false, "Start", Login, StateIdle, None, true, "Not running"},
    };
    // The launch button depends on both status and type: it is hidden unless connected, and then
    // tcp has none, ssh gets Copy and the other types Play. Starting is the one state that is
    // busy, and the one in which the row's buttons are disabled.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.type);
        PanelFixture f;
        auto d = f.Add("1", "box", {}, c.type);
        f.ShowPanel();
        (void)d->SetState(c.status);
        f.driver.Frame();
        auto row = RowOf(*d);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->LoadingIcon->Visible(), c.busy);
        EXPECT_EQ(row->StatusIcon->Visible(), !c.busy);
        // While busy the loading icon stands in for the status icon, so the hidden one's picture
        // isn't checked.
        if (!c.busy) {
            EXPECT_EQ(row->StatusIcon->GetIcon(), c.stateIcon);
        }
        EXPECT_EQ(row->ConnectButton->Text(), c.connect);
        EXPECT_EQ(row->ConnectButton->GetIcon(), c.connectIcon);
        EXPECT_EQ(row->AppLaunchButton->Visible(), c.launch != None);
        if (c.launch != None) {
            EXPECT_EQ(row->AppLaunchButton->GetIcon(), c.launch);
        }
        for (auto* button :
             {row->InfoButton.get(), row->EditButton.get(), row->AppLaunchButton.get(), row->ConnectButton.get()}) {
            EXPECT_EQ(button->Disabled(), !c.enabled);
        }
        EXPECT_EQ(f.driver.Find("box", "label").has_value(), true);
        EXPECT_EQ(f.driver.Find("box.example", "label").has_value(), true);
        EXPECT_EQ(row->StateLabel->Text(), c.state);
        EXPECT_EQ(row->AddressLink->Visible(), c.status == connections::StatusConnected);
        // Every state keeps the button column as wide: nothing beside it moves.
        const float width = row->ConnectButton->MinSize().Width + row->AppLaunchButton->MinSize().Width;
        // The first case sets the measure with "Start" and a hidden launch button; later ones with
        // "Stop" and a visible button must match it. So a hidden button has to keep its share of
        // the width.
        if (!firstWidth) firstWidth = width;
        EXPECT_FLOAT_EQ(width, *firstWidth);
    }
}

TEST(DestinationRowTest, ARowHandedToAnotherDestinationNoLongerFollowsTheFirst) {
    PanelFixture f;
    auto alpha = f.Add("1", "alpha");
    auto beta = f.Add("2", "beta");
    f.ShowPanel();
    // Taken before the search, so the same widget can be recognised after it changes hands.
    auto row = RowOf(*alpha);
    ASSERT_TRUE(row);
    // Only beta passes: the first row now shows beta.
    f.Search("beta", false);
    // One result needs one row, and the list reuses row 0, which was alpha's. Alpha's entry must
    // be cleared in the same step, or its next state change would repaint a row that now shows
    // beta.
    EXPECT_EQ(RowOf(*beta), row);
    EXPECT_EQ(alpha->ListEntry.Object, nullptr);
    (void)alpha->SetState(connections::StatusConnected);
    f.driver.Frame();
    EXPECT_EQ(row->NameLabel->Text(), "beta");
    // Alpha is connected, so "Stop" here would mean its state had leaked into beta's row.
    EXPECT_EQ(row->ConnectButton->Text(), "Start");

    // A key that names no destination any more leaves its row unbound, with nothing left of
    // the starting destination it showed.
    (void)beta->SetState(connections::StatusStarting);
    f.driver.Frame();
    ASSERT_TRUE(row->LoadingIcon->Visible());
    // Removes the destination from the map but not its key from the list widget, so the refresh
    // binds the row to a key that finds nothing. The local pointer still keeps the destination
    // itself alive, so the row must go by the map.
    f.list->Connections.erase("2");
    f.listWidget->Refresh();
    f.driver.Frame(2);
    EXPECT_EQ(row->NameLabel->Text(), "error");
    EXPECT_EQ(row->ConnectButton->OnTapped, nullptr);
    EXPECT_FALSE(row->LoadingIcon->Visible());
    EXPECT_EQ(row->StatusIcon->GetIcon(), toolkit::Icon::StateIdle);
    EXPECT_EQ(row->ConnectButton->Text(), "Start");
    EXPECT_TRUE(row->ConnectButton->Disabled());
    EXPECT_FALSE(f.driver.Find("beta", "label"));
}

// A destination of the fake tunnel program on a fixed free loopback port.
ConnectionPtr AddTunnel(Fixture& f, const std::string& id, const std::string& name, const std::string& type = "tcp") {
    auto d = f.Add(id, name, {}, type);
    // Address and port are fixed in advance so that tests can compare the copied address, or put
    // another listener on the port.
    d->ManualIP = "127.0.0.1";
    d->ManualPort = std::to_string(tunneltest::FreePort());
    return d;
}

TEST(DestinationRowTest, StartAndStopThroughTheConnectButton) {
    PanelFixture f;
    auto d = AddTunnel(f, "1", "box", "ssh");
    f.ShowPanel();
    ASSERT_TRUE(f.driver.Tap("Start", "button"));
    // Connected on the tunnel's listener line, redrawn on this thread.
    ASSERT_TRUE(testutil::WaitFor([&] {
        f.driver.Frame();
        return f.driver.Find("Stop", "button").has_value();
    }));
    EXPECT_EQ(d->GetStatus(), connections::StatusConnected);
    EXPECT_TRUE(f.driver.FindIcon(toolkit::Icon::Copy, "button"));
    EXPECT_TRUE(f.driver.FindIcon(toolkit::Icon::StateConnected, "icon"));
    // The second line says where the tunnel listens; a click copies it and says so.
    const std::string address = "127.0.0.1:" + d->ManualPort;
    EXPECT_TRUE(f.driver.Find("Connected on", "label"));
    ASSERT_TRUE(f.driver.Tap(address));
    f.driver.Frame();
    EXPECT_EQ(f.driver.Window()->Clipboard().Content(), address);
    EXPECT_TRUE(f.driver.Find("Copied " + address + " to the clipboard", "notice"));
    // Read while the tunnel runs, to look the process up after it has been stopped.
    const pid_t pid = d->Cmd->Pid();

    ASSERT_TRUE(f.driver.Tap("Stop", "button"));
    f.driver.Frame();
    EXPECT_TRUE(f.driver.Find("Start", "button"));
    EXPECT_EQ(f.log.WithMessage("requesting cloudflared connection termination of box...").size(), 1u);
    EXPECT_TRUE(d->Cmd->Wait(std::chrono::seconds(10)));
    // A process that ended but wasn't waited for still has its /proc entry, so this proves it was
    // reaped as well as stopped.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

TEST(DestinationRowTest, AStartThatFailsAtOnceShowsTheRowStopped) {
    struct Case {
        const char* name;
        bool missingBinary;  // else the tunnel cannot bind its port
    };
    for (const Case& c : {Case{"missing binary", true}, Case{"port taken", false}}) {
        SCOPED_TRACE(c.name);
        PanelFixture f;
        auto d = AddTunnel(f, "1", "box", "rdp");
        // Port 0 lets the system choose a free port. The listener lives to the end of the pass, so
        // the tunnel finds the port occupied for as long as it tries.
        auto taken = tunneltest::Listener::Bind("127.0.0.1", 0);
        if (c.missingBinary) {
            f.settings->Cloudflared->Binary = f.dir.str() + "/no-such-program";
        } else {
            d->ManualPort = std::to_string(taken->port);
        }
        f.ShowPanel();
        ASSERT_TRUE(f.driver.Tap("Start", "button"));
        // Both conditions are needed: the status can leave Starting before a frame has redrawn the
        // row. The frame inside the loop lets that redraw happen.
        ASSERT_TRUE(testutil::WaitFor([&] {
            f.driver.Frame();
            return d->GetStatus() != connections::StatusStarting && RowOf(*d)->ConnectButton->Text() == "Start";
        }));
        f.driver.Frame();
        auto row = RowOf(*d);
        EXPECT_EQ(row->ConnectButton->Text(), "Start");
        // Failed, not merely stopped: its own icon, and the cause in words on the row.
        EXPECT_EQ(row->StatusIcon->GetIcon(), toolkit::Icon::StateFailed);
        EXPECT_FALSE(row->StateLabel->Text().empty());
        EXPECT_NE(row->StateLabel->Text(), "Not running");
        EXPECT_FALSE(row->AppLaunchButton->Visible());
        EXPECT_FALSE(row->ConnectButton->Disabled());
        EXPECT_EQ(f.log.WithMessage("requesting cloudflared connection...").size(), 1u);
        // The two failures come at different points. Without a binary no process starts, so the
        // error is known at once and shown in a dialog. With the port taken the program does run
        // and then exits, so the test waits for it to end.
        if (c.missingBinary) {
            EXPECT_EQ(d->GetStatus(), connections::StatusFailed);
            EXPECT_TRUE(f.driver.Shows("Error"));
            EXPECT_TRUE(f.driver.Shows("OK"));
            EXPECT_TRUE(f.log.Contains("error starting connection: ")) << testing::PrintToString(f.log.Lines());
        } else {
            EXPECT_TRUE(d->Cmd->Wait(std::chrono::seconds(10)));
        }
    }
}

// The processes whose parent is this test.
std::vector<pid_t> Children() {
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Besides processes, /proc has entries such as "self" and "meminfo"; names made of digits
        // alone are pids.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = testutil::ReadFile(entry.path() / "stat");
        // Searches from the end because the command name in parentheses may itself contain ")". In
        // "1234 (sh) S 1200 ..." the parent's pid begins 4 characters after the last ")", and atoi
        // stops at the space behind it.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // After ") " come the state and the parent's pid.
        pid_t parent = std::atoi(stat.c_str() + close + 4);
        if (parent == ::getpid()) pids.push_back(std::stoi(name));
    }
    return pids;
}

TEST(OnExitTest, KillsAndReapsEveryStartedTunnelAndPassesOverTheOthers) {
    Fixture f;
    auto one = AddTunnel(f, "1", "one");
    auto two = AddTunnel(f, "2", "two");
    auto ended = AddTunnel(f, "3", "ended");
    f.Add("4", "never");
    for (const auto& d : {one, two, ended}) {
        ASSERT_TRUE(d->StartCmd(tunneltest::kFake, f.log.logger()));
        ASSERT_TRUE(testutil::WaitFor([&] { return d->GetStatus() == connections::StatusConnected; }));
    }
    (void)ended->Cmd->Kill();
    // Waits until the killed process is reaped, so that onExit meets a tunnel that has already
    // ended. It still gets its "closed" line, while the destination that was never started gets
    // none.
    ASSERT_TRUE(ended->Cmd->Wait(std::chrono::seconds(10)));
    const pid_t pids[] = {one->Cmd->Pid(), two->Cmd->Pid()};

    onExit(*f.list, f.log.logger());
    for (pid_t pid : pids) EXPECT_TRUE(uitest::ProcessGone(pid)) << pid;  // neither running nor a zombie
    for (const char* name : {"one", "two", "ended"}) {
        EXPECT_EQ(f.log.WithMessage(std::string("closed \"") + name + "\" on application exit").size(), 1u) << name;
    }
    EXPECT_TRUE(f.log.WithMessage("closed \"never\" on application exit").empty());
    // The one that ended before needs no kill: no error line for it, as the destination's
    // removal does.
    EXPECT_TRUE(f.log.WithMessage("error killing process: process already finished").empty());
}

// The start-up stages with the release service on a closed loopback port and group selection
// off, framed until the main view shows; the release error's dialog is then closed.
bool startUp(Fixture& f) {
    // These are globals shared by the whole test program, so they are put back below. That happens
    // after the wait, because the start-up stages are still running while the frames are drawn.
    const std::string infoURL = build::UPDATE_INFO_URL, groupsURL = build::URL_GROUP_SELECTION_URL;
    build::UPDATE_INFO_URL = "http://127.0.0.1:9/";
    build::URL_GROUP_SELECTION_URL = "";
    initializationScreen(f.driver.Window(), f.container, f.settings, f.log.logger());
    const bool shown = testutil::WaitFor([&] {
        f.driver.Frame();
        return !f.container->Objects().empty() && std::dynamic_pointer_cast<MainView>(f.container->Objects()[0]);
    });
    build::UPDATE_INFO_URL = infoURL;
    build::URL_GROUP_SELECTION_URL = groupsURL;
    f.driver.Frame(2);
    const bool closed = f.driver.TapMatching("OK");
    f.driver.Frame(2);
    // Needs the dialog as well as the main view: without the release error's "OK" the start-up
    // didn't take the path set up here.
    return shown && closed;
}
TEST(OnExitTest, TheGuiShowsTheMainViewAndClosingItEndsTheTunnels) {
    Fixture f;
    const int ports[] = {tunneltest::FreePort(), tunneltest::FreePort()};
    // The list file the user has; the presets join it.
    testutil::WriteFile(f.dir / "connections.json",
                        R"({"t1":{"name":"mine-one","apptype":"tcp","ztnaurl":"one.example","ip":"127.0.0.1",)"
                        R"("port":")" +
                            std::to_string(ports[0]) +
                            R"(","find_available_address":false,"tags":["mine"]},)"
                            R"("t2":{"name":"mine-two","apptype":"tcp","ztnaurl":"two.example","ip":"127.0.0.1",)"
                            R"("port":")" +
                            std::to_string(ports[1]) + R"(","find_available_address":false,"tags":["mine"]}})");
    f.settings->ConnectionList = (f.dir / "connections.json").string();
    ASSERT_TRUE(startUp(f));
    EXPECT_TRUE(f.driver.Find("All Destinations", "label").has_value());
    EXPECT_TRUE(f.log.Contains("added preset connections"));
    // Narrows the list to the two tunnels of this test, so that a "Start" button can't belong to
    // one of the presets.
    ASSERT_TRUE(f.driver.Tap("mine", "label"));
    f.driver.Frame(2);
    // A started tunnel's button changes to "Stop", so the next search for "Start" finds the other
    // row. Waiting for exactly i "Stop" buttons, 1 and then 2, makes sure the first has connected
    // before the second is tapped.
    for (size_t i = 1; i <= 2; ++i) {
        auto start = f.driver.Find("Start", "button");
        ASSERT_TRUE(start);
        f.driver.TapWidget(start->Source);
        ASSERT_TRUE(testutil::WaitFor([&] {
            f.driver.Frame();
            return f.driver.FindAll("Stop").size() == i;
        })) << i;
    }
    // Collected before the window closes, since the pids can't be found afterwards. Exactly two
    // also shows that start-up left no child process of its own behind.
    auto children = Children();
    ASSERT_EQ(children.size(), 2u);

    f.driver.Window()->Close();
    for (pid_t pid : children) EXPECT_TRUE(uitest::ProcessGone(pid)) << pid;
    EXPECT_EQ(f.log.WithMessage("closed \"mine-one\" on application exit").size(), 1u);
    EXPECT_EQ(f.log.WithMessage("closed \"mine-two\" on application exit").size(), 1u);
}

TEST(OnExitTest, AMissingListFileIsCreatedEmpty) {
    Fixture f;
    // The temporary directory has no such file yet; start-up has to create it and still reach the
    // main view.
    f.settings->ConnectionList = (f.dir / "connections.json").string();
    ASSERT_TRUE(startUp(f));
    EXPECT_TRUE(std::filesystem::exists(f.dir / "connections.json"));
    EXPECT_TRUE(f.driver.Find("All Destinations", "label").has_value());
    EXPECT_EQ(f.log.WithMessage("error adding preset: %s").size(), 0u);
}

}  // namespace
}  // namespace ui
