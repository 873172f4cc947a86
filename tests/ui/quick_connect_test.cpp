// Quick connect: the ranking as a table of cases, the narrowing while typing against a fresh
// ranking, the palette's keys headless, and Control+K on the main view with a real tunnel of
// the fake tunnel program stopped through Enter.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/testutil.h"
#include "ui_fixture.h"
#include "toolkit/palette.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"
#include "tunnel/probe_servers.h"
#include "tunnel/tunnel_fixture.h"
#include "ui/main_window.h"
#include "ui/quick_connect.h"
#include "ui/quick_match.h"

namespace ui {
namespace {

using toolkit::testing::Driver;

// Display order: equal ranks keep it.
QuickIndex SampleIndex() {
    return QuickIndex({
        {"1", "alpha", "alpha-rdp.example", {"prod/sap"}},
        {"2", "Alphabet", "ab.example", {}},
        {"3", "beta", "alpha.example", {}},
        {"4", "gamma", "g.example", {"Alpha"}},
        {"5", "delta", "d.example", {"x/y"}},
    });
}

std::vector<std::string> Names(const QuickIndex& index, const std::vector<size_t>& found) {
    std::vector<std::string> names;
    for (size_t i : found) names.push_back(index.At(i).Name);
    return names;
}

TEST(QuickMatchTest, ExactThenPrefixThenInsideThenScattered) {
    struct Case {
        const char* query;
        size_t limit;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        // Exact by name and by tag, then prefixes of a name and of a host name.
        {"alpha", 10, {"alpha", "gamma", "Alphabet", "beta"}},
        {"ALPHA", 10, {"alpha", "gamma", "Alphabet", "beta"}},
        {"lph", 10, {"alpha", "Alphabet", "beta", "gamma"}},
        // Letters in order, anywhere: rank below a prefix of another field.
        {"de", 10, {"delta", "alpha"}},
        {"apa", 10, {"alpha", "Alphabet", "beta", "gamma"}},
        {"aahpl", 10, {}},
        {"x/y", 10, {"delta"}},
        {"zz", 10, {}},
        {"", 3, {"alpha", "Alphabet", "beta"}},
        {"a", 2, {"alpha", "Alphabet"}},
        {"alphabets", 10, {}},
    };
    const QuickIndex index = SampleIndex();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(Names(index, QuickMatch(index, c.query, c.limit)), c.names);
    }
}

TEST(QuickMatchTest, RankOfOneField) {
    struct Case {
        const char* field;
        const char* query;
        QuickRank rank;
    };
    for (const Case& c : {Case{"abc", "abc", QuickRank::Exact}, Case{"abc", "ab", QuickRank::Prefix},
                          Case{"abc", "bc", QuickRank::Inside}, Case{"abc", "ac", QuickRank::Scattered},
                          Case{"abc", "ca", QuickRank::None}, Case{"abc", "abcd", QuickRank::None},
                          Case{"", "a", QuickRank::None}, Case{"aab", "ab", QuickRank::Inside}}) {
        SCOPED_TRACE(std::string(c.field) + " / " + c.query);
        EXPECT_EQ(RankField(c.field, c.query), c.rank);
    }
}

TEST(QuickMatchTest, TypingNarrowsToTheSameAnswerAsAFreshRanking) {
    std::vector<QuickCandidate> candidates;
    for (int i = 0; i < 300; ++i) {
        candidates.push_back({std::to_string(i),
                              "host" + std::to_string(i * 7 % 300),
                              "h" + std::to_string(i) + ".ex",
                              {i % 3 ? "team/a" : "team/b"}});
    }
    const QuickIndex index(candidates);
    QuickMatcher matcher(index);
    // Extending, deleting back and starting over, as a user types.
    for (const char* text :
         {"h", "ho", "hos", "host1", "host", "host2", "hx", "", "team/b", "team/a", "team", "1", "12"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(matcher.Match(text, 8), QuickMatch(index, text, 8));
    }
}

TEST(QuickMatchTest, TheListGivesItsShownDestinationsInDisplayOrder) {
    connections::ConnectionList list;
    for (auto [id, name, hidden] : {std::tuple{"a", "zulu", false}, std::tuple{"b", "Alpha", false},
                                    std::tuple{"c", "alpha", true}, std::tuple{"d", "", false}}) {
        auto c = std::make_shared<connections::Connection>();
        c->Name = name;
        c->ZTNAUrl = std::string(id) + ".example";
        c->Hidden = hidden;
        list.Connections[id] = c;
    }
    const QuickIndex index = QuickIndex::FromList(list);
    ASSERT_EQ(index.Size(), 3u);
    EXPECT_EQ(index.At(0).Key, "d");
    EXPECT_EQ(index.At(1).Key, "b");
    EXPECT_EQ(index.At(2).Key, "a");
}

// What an index answers with, field by field, in its order.
std::vector<std::string> Contents(const QuickIndex& index) {
    std::vector<std::string> fields;
    for (size_t i = 0; i < index.Size(); ++i) {
        const auto& c = index.At(i);
        std::string line = c.Key + "|" + c.Name + "|" + c.Url;
        for (const auto& tag : c.Tags) line += "|" + tag;
        fields.push_back(line);
    }
    return fields;
}

// `count` destinations under keys in the map's order "k00000", "k00001", ...; the one at 1 is
// hidden and the one at 2 a null entry.
std::shared_ptr<connections::ConnectionList> CacheList(int count) {
    auto list = std::make_shared<connections::ConnectionList>();
    for (int i = 0; i < count; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "k%05d", i);
        if (i == 2) {
            list->Connections[key] = nullptr;
            continue;
        }
        auto c = std::make_shared<connections::Connection>();
        c->Name = "server " + std::to_string(count - i);  // display order differs from the map's
        c->ZTNAUrl = "h" + std::to_string(i) + ".example";
        c->Tags = {"site" + std::to_string(i % 5), "team/" + std::to_string(i % 3)};
        c->Hidden = i == 1;
        list->Connections[key] = c;
    }
    return list;
}

// Every way the list can change between two openings, made on a small list (one stretch walked)
// and on lists long enough to be walked as several stretches side by side, at a destination in a
// later stretch. The kept index comes back only while the list shows the same; otherwise the
// new one is the index of the list as it is now, and the one handed out before is unchanged.
TEST(QuickIndexCacheTest, AnyChangeBetweenOpeningsIsSeenAndNothingElseRebuilds) {
    using connections::ConnectionList;
    auto at = [](ConnectionList& list, int i) -> connections::Connection& {
        char key[16];
        std::snprintf(key, sizeof key, "k%05d", i);
        return *list.Connections.at(key);
    };
    auto record = [](const std::string& name) {
        auto c = std::make_shared<connections::Connection>();
        c->Name = name;
        c->ZTNAUrl = name + ".example";
        return c;
    };
    struct Case {
        const char* what;
        bool rebuilt;
        std::function<void(ConnectionList&, int target)> change;
    };
    const std::vector<Case> cases = {
        {"nothing", false, [](ConnectionList&, int) {}},
        {"a field the palette does not use", false, [&](ConnectionList& l, int t) { at(l, t).ManualPort = "4000"; }},
        {"a hidden destination's name", false, [&](ConnectionList& l, int) { at(l, 1).Name = "renamed"; }},
        // Same size, same buffer: only the bytes tell.
        {"a name edited in place", true, [&](ConnectionList& l, int t) { at(l, t).Name[0] = 'S'; }},
        {"a host name edited", true, [&](ConnectionList& l, int t) { at(l, t).ZTNAUrl = "elsewhere.example"; }},
        {"a tag edited in place", true, [&](ConnectionList& l, int t) { at(l, t).Tags[1].back() = 'x'; }},
        {"a tag added", true, [&](ConnectionList& l, int t) { at(l, t).Tags.push_back("new"); }},
        {"a tag's text moved to the next tag", true,
         [&](ConnectionList& l, int t) {
             auto& tags = at(l, t).Tags;
             tags[1] = tags[0] + tags[1];
             tags[0].clear();
         }},
        {"a destination hidden", true, [&](ConnectionList& l, int t) { at(l, t).Hidden = true; }},
        {"a hidden destination shown", true, [&](ConnectionList& l, int) { at(l, 1).Hidden = false; }},
        {"a destination added", true, [&](ConnectionList& l, int) { l.Connections["k99999"] = record("new"); }},
        {"a destination removed", true,
         [](ConnectionList& l, int t) { l.Connections.erase(std::next(l.Connections.begin(), t)); }},
        {"a record replaced under its key", true,
         [&](ConnectionList& l, int t) { std::next(l.Connections.begin(), t)->second = record("other"); }},
        {"a record moved to another key", true,
         [](ConnectionList& l, int t) {
             auto found = std::next(l.Connections.begin(), t);
             auto c = found->second;
             l.Connections.erase(found);
             l.Connections["k99999"] = c;
         }},
        // As many entries as before: the stretches no longer meet.
        {"one removed at the start, one added at the end", true,
         [&](ConnectionList& l, int) {
             l.Connections.erase(l.Connections.begin());
             l.Connections["k99999"] = record("new");
         }},
        {"a null entry filled", true, [&](ConnectionList& l, int) { l.Connections.at("k00002") = record("filled"); }},
        {"a record replaced by a null entry", true,
         [](ConnectionList& l, int t) { std::next(l.Connections.begin(), t)->second = nullptr; }},
    };
    // Past 20,000 the check is shared with a second thread, which takes the later half.
    const std::pair<int, int> sizes[] = {{6, 4}, {3000, 2500}, {25000, 22000}};
    for (const auto& [count, target] : sizes) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(target) + " of " + std::to_string(count));
            auto list = CacheList(count);
            QuickIndexCache cache;
            const auto first = cache.Get(*list);
            const auto before = Contents(*first);
            ASSERT_EQ(before, Contents(QuickIndex::FromList(*list)));
            c.change(*list, target);
            const auto second = cache.Get(*list);
            EXPECT_EQ(second != first, c.rebuilt);
            EXPECT_EQ(Contents(*second), Contents(QuickIndex::FromList(*list)));
            if (c.rebuilt) {
                EXPECT_NE(Contents(*second), before);
            }
            EXPECT_EQ(Contents(*first), before);
            EXPECT_EQ(cache.Get(*list), second);
        }
    }
}

// The palette alone: keys and clicks reach the chosen handler with the right row.
TEST(PaletteTest, KeysMoveAndChoose) {
    Driver driver({800, 600});
    driver.SetContent(toolkit::NewLabel("under"));
    driver.Frame();
    std::vector<std::string> queries;
    std::vector<std::pair<std::string, bool>> chosen;
    auto palette = toolkit::NewPalette(
        [&](const std::string& text, size_t limit) {
            queries.push_back(text);
            std::vector<toolkit::Palette::Row> rows;
            for (const char* name : {"one", "two", "three"}) {
                if (std::string(name).find(text) != std::string::npos && rows.size() < limit)
                    rows.push_back({name, "detail", std::string("key-") + name});
            }
            return rows;
        },
        [&](const toolkit::Palette::Row& row, bool alternate) { chosen.emplace_back(row.Key, alternate); });
    auto dialog = toolkit::ShowPalette("Find", palette, driver.Window());
    driver.Frame(2);
    EXPECT_EQ(driver.Window()->Focused(), palette->Input());
    EXPECT_TRUE(driver.Find("three", "palette-row"));

    struct Step {
        const char* key;  // or text to type when it starts with '='
        size_t selected;
        std::vector<std::pair<std::string, bool>> chosen;
    };
    const std::vector<Step> steps = {
        {"Down", 1, {}},
        {"Down", 2, {}},
        {"Down", 2, {}},  // stays on the last row
        {"Up", 1, {}},
        {"Shift+Enter", 1, {{"key-two", true}}},
        {"=t", 0, {{"key-two", true}}},  // a new text starts at the top again
        {"Down", 1, {{"key-two", true}}},
        {"Enter", 1, {{"key-two", true}, {"key-three", false}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        if (step.key[0] == '=') {
            driver.Type(step.key + 1);
        } else {
            ASSERT_TRUE(driver.PressKeyNamed(step.key));
        }
        driver.Frame();
        EXPECT_EQ(palette->Selected(), step.selected);
        EXPECT_EQ(chosen, step.chosen);
    }
    EXPECT_EQ(queries.back(), "t");
    EXPECT_FALSE(driver.Find("one", "palette-row"));

    ASSERT_TRUE(driver.Tap("two", "palette-row"));
    driver.Frame();
    EXPECT_EQ(chosen.back(), (std::pair<std::string, bool>{"key-two", false}));
    ASSERT_TRUE(driver.PressKeyNamed("Escape"));
    driver.Frame();
    EXPECT_FALSE(dialog->Visible());
}

struct MainFixture : uitest::UiFixture {
    MainFixture() { settings->TagState = "default"; }

    connections::ConnectionPtr Add(const std::string& id, const std::string& name) {
        auto c = std::make_shared<connections::Connection>();
        c->Name = name;
        c->ZTNAUrl = name + ".example";
        c->AppType = "tcp";
        c->ManualIP = "127.0.0.1";
        c->ManualPort = std::to_string(tunneltest::FreePort());
        list->Connections[id] = c;
        return c;
    }
};

TEST(QuickConnectTest, ControlKThenEnterStopsAConnectedDestinationAndStartsAStoppedOne) {
    MainFixture f;
    auto running = f.Add("1", "billing");
    auto stopped = f.Add("2", "bastion");
    ASSERT_TRUE(running->StartCmd(tunneltest::kFake, f.log.logger()));
    ASSERT_TRUE(testutil::WaitFor([&] { return running->GetStatus() == connections::StatusConnected; }));
    const pid_t pid = running->Cmd->Pid();
    f.container->SetObjects({mainWindow(f.app)});
    f.driver.Frame(2);

    ASSERT_TRUE(f.driver.PressKeyNamed("Ctrl+K"));
    f.driver.Frame(2);
    ASSERT_TRUE(f.driver.Find(kQuickConnectTitle, "dialog-title"));
    EXPECT_TRUE(f.driver.Find("bastion", "palette-row"));
    EXPECT_TRUE(f.driver.Find("billing", "palette-row"));
    f.driver.Type("bill");
    f.driver.Frame();
    EXPECT_FALSE(f.driver.Find("bastion", "palette-row"));
    ASSERT_TRUE(f.driver.PressKeyNamed("Enter"));
    f.driver.Frame(2);
    EXPECT_TRUE(f.driver.Window()->Dialogs().empty());
    EXPECT_TRUE(running->Cmd->Wait(std::chrono::seconds(10)));
    EXPECT_TRUE(testutil::WaitFor(
        [&] { return running->GetStatus() == connections::StatusStopped && uitest::ProcessGone(pid); }));

    // Again, for the stopped one: Enter starts it.
    ASSERT_TRUE(f.driver.PressKeyNamed("Ctrl+K"));
    f.driver.Frame(2);
    f.driver.Type("bas");
    f.driver.Frame();
    ASSERT_TRUE(f.driver.PressKeyNamed("Enter"));
    f.driver.Frame();
    EXPECT_TRUE(testutil::WaitFor([&] { return stopped->GetStatus() == connections::StatusConnected; }));
}

TEST(QuickConnectTest, AFailedStartShowsItsErrorOnTheMainWindow) {
    MainFixture f;
    auto d = f.Add("1", "broken");
    f.settings->Cloudflared->Binary = f.dir.str() + "/no-such-program";
    f.container->SetObjects({mainWindow(f.app)});
    f.driver.Frame(2);
    ASSERT_TRUE(f.driver.PressKeyNamed("Ctrl+K"));
    f.driver.Frame(2);
    ASSERT_TRUE(f.driver.PressKeyNamed("Enter"));
    f.driver.Frame(2);
    EXPECT_EQ(d->GetStatus(), connections::StatusFailed);
    ASSERT_EQ(f.driver.Window()->Dialogs().size(), 1u);
    EXPECT_EQ(f.driver.Window()->Dialogs()[0]->Title(), "Error");
}

// The palette's rows for `text`, opened with Control+K on the main view and closed again.
std::vector<std::string> RowsFor(MainFixture& f, const std::string& text) {
    EXPECT_TRUE(f.driver.PressKeyNamed("Ctrl+K"));
    f.driver.Frame(2);
    std::vector<std::string> titles;
    const auto& dialogs = f.driver.Window()->Dialogs();
    if (dialogs.empty()) return titles;
    auto palette = std::dynamic_pointer_cast<toolkit::Palette>(dialogs.back()->Content());
    if (!palette) return titles;
    f.driver.Type(text);
    f.driver.Frame(2);
    for (const auto& row : palette->Rows()) titles.push_back(row.Title);
    EXPECT_TRUE(f.driver.PressKeyNamed("Escape"));
    f.driver.Frame(2);
    return titles;
}

// The list changes between two openings in place, as the screens change it: the second
// opening ranks the list as it is then.
TEST(QuickConnectTest, TheNextOpeningSeesWhatChangedSinceTheLast) {
    MainFixture f;
    auto billing = f.Add("1", "billing");
    f.Add("2", "bastion");
    auto backup = f.Add("3", "backup");
    f.Add("4", "builder");
    f.container->SetObjects({mainWindow(f.app)});
    f.driver.Frame(2);
    EXPECT_EQ(RowsFor(f, ""), (std::vector<std::string>{"backup", "bastion", "billing", "builder"}));
    EXPECT_EQ(RowsFor(f, ""), (std::vector<std::string>{"backup", "bastion", "billing", "builder"}));

    billing->Name = "ledger";
    f.Add("5", "bridge");
    backup->Hidden = true;
    f.list->Connections.erase("4");
    EXPECT_EQ(RowsFor(f, ""), (std::vector<std::string>{"bastion", "bridge", "ledger"}));
    EXPECT_EQ(RowsFor(f, "led"), (std::vector<std::string>{"ledger"}));
    EXPECT_EQ(RowsFor(f, "bu"), (std::vector<std::string>{}));
    EXPECT_EQ(RowsFor(f, "bri"), (std::vector<std::string>{"bridge"}));
}

// Control+T in quick connect tests the chosen destination; its row says "Testing…" until the
// sentence comes, and a second ask meanwhile is told that one runs.
TEST(QuickConnectTest, ControlTTestsTheChosenDestinationAndItsRowShowsTheTest) {
    tunneltest::FarEnd far(tunneltest::Far::Silent);  // held open: the test waits the hold out
    tunneltest::EnvVar target("FAKE_TUNNEL_TARGET", far.Address());
    MainFixture f;
    f.Add("1", "billing");
    f.container->SetObjects({mainWindow(f.app)});
    f.driver.Frame(2);
    ASSERT_TRUE(f.driver.Find("billing", "label"));

    auto testByPalette = [&] {
        ASSERT_TRUE(f.driver.PressKeyNamed("Ctrl+K"));
        f.driver.Frame(2);
        f.driver.Type("bill");
        f.driver.Frame();
        ASSERT_TRUE(f.driver.PressKeyNamed("Ctrl+T"));
        f.driver.Frame(2);
    };
    auto noticeWith = [&](const std::string& text) {
        const auto& notices = f.driver.Window()->Notices();
        return std::any_of(notices.begin(), notices.end(),
                           [&](const toolkit::Notice& n) { return n.Text.find(text) != std::string::npos; });
    };
    testByPalette();
    EXPECT_TRUE(f.driver.Window()->Dialogs().empty());
    EXPECT_TRUE(noticeWith("Testing billing"));
    EXPECT_TRUE(f.WaitFor([&] { return f.driver.Find("Testing\u2026", "label").has_value(); }));

    testByPalette();
    EXPECT_TRUE(noticeWith("Test of billing: a test is already running"));

    EXPECT_TRUE(
        f.WaitFor([&] { return noticeWith("Test of billing: Accepted by the gateway in"); }, std::chrono::seconds(15)));
    EXPECT_TRUE(f.WaitFor([&] { return !f.driver.Find("Testing\u2026", "label"); }));
    EXPECT_TRUE(f.driver.Find("Not running", "label"));  // the tunnel started for the test is stopped
}

}  // namespace
}  // namespace ui
