#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "connections/connection.h"
#include "connections/filter.h"

namespace connections {
namespace {

using Strings = std::vector<std::string>;

FilterInfo filter(std::string tag, const char* pattern = nullptr) {
    FilterInfo f{std::move(tag), std::nullopt};
    if (pattern) {
        auto compiled = Regex::Compile(pattern);
        EXPECT_TRUE(compiled) << compiled.error().message;
        if (compiled) f.Regex = *compiled;
    }
    return f;
}

TEST(CheckMatchTags, LeadingSegmentsMustMatchExactly) {
    struct Case {
        Strings tags;
        std::string path;
        bool match;
    };
    const Case cases[] = {
        {{"X", "A/B/C"}, "A/B", true},  // the shorter tag X is passed over
        {{"A/B"}, "A/B", true},
        {{"A/B/C"}, "A", true},
        {{"A/B/C"}, "A/B/C", true},
        {{"A"}, "A/B", false},
        {{"A/BC"}, "A/B", false},
        {{"a/B"}, "A/B", false},
        {{"B/A"}, "A", false},
        {{" A/B"}, "A/B", false},  // spaces are part of the segment
        {{}, "A", false},
        // Empty segments count: A//B has three.
        {{"A//B"}, "A/", true},
        {{"A//B"}, "A//B", true},
        {{"A/B"}, "A//B", false},
        {{"A/"}, "A", true},
        {{"/x"}, "", true},
        {{"x"}, "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checkMatchTags(c.tags, c.path), c.match)
            << "path " << c.path << " tags " << ::testing::PrintToString(c.tags);
    }
}

TEST(CheckFilter, HiddenTagAndExpressionRules) {
    Connection rdp;
    rdp.Name = "Jump 01";
    rdp.AppType = "rdp";
    rdp.ZTNAUrl = "jump-01-rdp.orvane.example";
    rdp.Tags = {"Cloud/RDP"};
    Connection hidden = rdp;
    hidden.Hidden = true;
    Connection running = rdp;
    running.IP = "127.0.0.7";
    running.Port = "2000";

    struct Case {
        const Connection* c;
        FilterInfo f;
        bool passes;
        const char* why;
    };
    const Case cases[] = {
        {&rdp, filter(""), true, "empty filter"},
        {&hidden, filter(""), false, "hidden passes nothing, also the empty filter"},
        {&hidden, filter("", "Jump"), false, "hidden with a matching expression"},
        {&rdp, filter("Cloud"), true, "tag prefix"},
        {&rdp, filter("Cloud/RD"), false, "partial segment"},
        {&rdp, filter("", ""), true, "empty pattern"},
        {&rdp, filter("Other", ""), false, "tag decides before the empty pattern"},
        {&rdp, filter("", "^rdp$"), true, "application type"},
        {&rdp, filter("", "jump-01"), true, "host name"},
        {&rdp, filter("", "^jump 01$"), false, "case-sensitive"},
        {&rdp, filter("", "(?i)^jump 01$"), true, "inline options are the user's choice"},
        {&rdp, filter("", "2000"), false, "never started: no port"},
        {&running, filter("", "2000"), true, "local port of a running tunnel"},
        {&running, filter("", "^127\\.0\\.0\\.7$"), true, "local address of a running tunnel"},
        {&rdp, filter("", "(?<=Jump )01"), true, "look-behind"},
        {&rdp, filter("", "(\\d)\\1"), false, "back-reference without a repeat"},
        {&rdp, filter("", "J.mp"), true, "unanchored"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.c->CheckFilter(c.f), c.passes) << c.why;
}

TEST(Regex, CompileErrorsAndEngineErrors) {
    auto bad = Regex::Compile("(unclosed");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "error compiling regular expression at offset 9: missing closing parenthesis");

    auto utf = Regex::Compile("^caf.$");
    ASSERT_TRUE(utf);
    EXPECT_TRUE(utf->Match("caf\xc3\xa9"));  // one character, two bytes
    EXPECT_TRUE(
        Regex::Compile("b").value().Match("a\xff"
                                          "b"));  // invalid UTF-8 in a subject still matches

    // Catastrophic backtracking ends with the engine's match limit: no match, no hang.
    auto runaway = Regex::Compile("^(a|a)*$").value();
    EXPECT_FALSE(runaway.Match(std::string(40, 'a') + "b"));
    EXPECT_EQ(runaway.Pattern(), "^(a|a)*$");
}

TEST(SortConnections, ByNameThenHostNameInByteOrder) {
    ConnectionList list;
    auto add = [&](std::string id, std::string name, std::string url) {
        auto c = std::make_shared<Connection>();
        c->Name = std::move(name);
        c->ZTNAUrl = std::move(url);
        list.Connections[std::move(id)] = c;
    };
    add("1", "beta", "a");
    add("2", "alpha", "a");
    add("3", "Alpha", "z");
    add("4", "Alpha", "b");
    add("5", "", "q");
    add("6", "\xc3\xa9", "a");  // bytes above ASCII sort last
    EXPECT_EQ(list.SortConnections(), (Strings{"5", "4", "3", "2", "1", "6"}));
    EXPECT_TRUE(ConnectionList{}.SortConnections().empty());
}

// The order is kept between calls; any change of the list, by whatever path, shows at once.
TEST(SortConnections, TheKeptOrderFollowsEveryChangeOfTheList) {
    ConnectionList list;
    auto add = [&](std::string id, std::string name) {
        auto c = std::make_shared<Connection>();
        c->Name = std::move(name);
        c->ZTNAUrl = c->Name + ".example";
        list.Connections[std::move(id)] = c;
        return c;
    };
    add("1", "charlie");
    auto bravo = add("2", "bravo");
    add("3", "delta");
    EXPECT_EQ(list.SortConnections(), (Strings{"2", "1", "3"}));
    EXPECT_EQ(list.SortConnections(), (Strings{"2", "1", "3"}));  // kept

    add("4", "alpha");  // written into the map directly
    EXPECT_EQ(list.SortConnections(), (Strings{"4", "2", "1", "3"}));
    bravo->Name = "echo";  // renamed in place, same length or not
    EXPECT_EQ(list.SortConnections(), (Strings{"4", "1", "3", "2"}));
    bravo->Name = "ecio";
    bravo->ZTNAUrl = "a.example";
    EXPECT_EQ(list.SortConnections(), (Strings{"4", "1", "3", "2"}));
    list.Connections.at("1")->Name = "zulu";
    EXPECT_EQ(list.SortConnections(), (Strings{"4", "3", "2", "1"}));
    list.Connections["2"] = std::make_shared<Connection>();  // another record under the same key
    list.Connections["2"]->Name = "beta";
    EXPECT_EQ(list.SortConnections(), (Strings{"4", "2", "3", "1"}));
    Connection edited;
    edited.Name = "aardvark";
    edited.ZTNAUrl = "aardvark.example";
    list.EditExisting("3", edited);
    EXPECT_EQ(list.SortConnections(), (Strings{"3", "4", "2", "1"}));
    list.Connections.erase("4");
    list.Connections["5"] = nullptr;  // a null entry is never shown
    EXPECT_EQ(list.SortConnections(), (Strings{"3", "2", "1"}));
    EXPECT_EQ(list.GetFiltered(FilterInfo{}), (Strings{"3", "2", "1"}));

    // The host name orders records of one name: changed in place, it moves them.
    auto first = add("6", "twin");
    auto second = add("7", "twin");
    first->ZTNAUrl = "a.example";
    second->ZTNAUrl = "b.example";
    EXPECT_EQ(list.SortConnections(), (Strings{"3", "2", "6", "7", "1"}));
    first->ZTNAUrl = "c.example";
    EXPECT_EQ(list.SortConnections(), (Strings{"3", "2", "7", "6", "1"}));
    // A record whose name no other has keeps its place, and the filter reads its new host name.
    list.Connections.at("1")->ZTNAUrl = "moved.example";
    EXPECT_EQ(list.SortConnections(), (Strings{"3", "2", "7", "6", "1"}));
    EXPECT_EQ(list.GetFiltered(filter("", "moved")), (Strings{"1"}));
}

// The walk asks ahead for memory where records, names and map entries were when the order was
// made. On a list longer than that reach, changes that free what it asks for (records and map
// entries dropped and made anew, names grown into new buffers) give the order and the filter of a
// list that never kept one (under the address checker: nothing freed is read).
TEST(SortConnections, ChangesBeyondTheWalksReachGiveWhatAFreshListGives) {
    ConnectionList list;
    auto record = [](int i, const std::string& name) {
        auto c = std::make_shared<Connection>();
        c->Name = name;
        c->ZTNAUrl = "host-" + std::to_string(i) + ".example";
        c->Tags = {i % 2 ? "Cloud/EU" : "Cloud/US"};
        return c;
    };
    for (int i = 0; i < 200; ++i)
        list.Connections["id-" + std::to_string(1000 + i)] = record(i, "server " + std::to_string(i * 37 % 200));
    const auto fresh = [&](const FilterInfo& f) {
        ConnectionList copy;
        copy.Connections = list.Connections;
        return copy.GetFiltered(f);
    };
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"records replaced",
         [&] {
             for (int i = 20; i < 200; i += 3) list.Connections["id-" + std::to_string(1000 + i)] = record(i, "zz");
         }},
        {"entries dropped and added",
         [&] {
             for (int i = 30; i < 200; i += 7) list.Connections.erase("id-" + std::to_string(1000 + i));
             for (int i = 0; i < 40; ++i) list.Connections["id-05" + std::to_string(i)] = record(i, "new");
         }},
        {"names grown and hosts moved",
         [&] {
             int i = 0;
             for (auto& [id, c] : list.Connections) {
                 if (i++ % 5 == 0) c->Name += std::string(40, 'a' + i % 26);
                 if (i % 11 == 0) c->ZTNAUrl = "moved.example";
             }
         }},
        {"null entries",
         [&] {
             for (int i = 50; i < 200; i += 13) list.Connections["id-" + std::to_string(1000 + i)] = nullptr;
         }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        ASSERT_EQ(list.SortConnections(), fresh(FilterInfo{}));  // the order kept before the change
        change();
        EXPECT_EQ(list.SortConnections(), fresh(FilterInfo{}));
        EXPECT_EQ(list.GetFiltered(filter("Cloud/EU", "1")), fresh(filter("Cloud/EU", "1")));
    }
}

TEST(GetFiltered, ReturnsPassingIdentifiersInDisplayOrder) {
    ConnectionList list;
    auto add = [&](std::string id, std::string name, std::string app, Strings tags, bool hidden = false) {
        auto c = std::make_shared<Connection>();
        c->Name = std::move(name);
        c->AppType = std::move(app);
        c->ZTNAUrl = id + ".orvane.example";
        c->Tags = std::move(tags);
        c->Hidden = hidden;
        list.Connections[std::move(id)] = c;
    };
    add("a", "Zeta", "rdp", {"Cloud/RDP"});
    add("b", "Alpha", "sapgui", {"Global/SAPGUI"});
    add("c", "Mid", "rdp", {"Cloud/RDP/EU"});
    add("d", "Hidden", "rdp", {"Cloud/RDP"}, true);
    EXPECT_EQ(list.GetFiltered(filter("")), (Strings{"b", "c", "a"}));
    EXPECT_EQ(list.GetFiltered(filter("Cloud/RDP")), (Strings{"c", "a"}));
    EXPECT_EQ(list.GetFiltered(filter("", "^rdp$")), (Strings{"c", "a"}));
    EXPECT_EQ(list.GetFiltered(filter("Cloud", "^M")), (Strings{"c"}));
    EXPECT_TRUE(list.GetFiltered(filter("Nothing")).empty());
}

TEST(ConnectionSorter, EarlierKeysDecideAndTheLastIsFinal) {
    connectionSorter sorter{{{"1", "b", "x"}, {"2", "a", "y"}, {"3", "a", "x"}}, {byName, byUrl}};
    EXPECT_EQ(sorter.Len(), 3u);
    EXPECT_TRUE(sorter.Less(1, 0));  // name decides
    EXPECT_FALSE(sorter.Less(0, 1));
    EXPECT_TRUE(sorter.Less(2, 1));  // equal names: the host name decides
    EXPECT_FALSE(sorter.Less(2, 2));
    sorter.Swap(0, 2);
    EXPECT_EQ(sorter.connections[0].Uuid, "3");
    sorter.Sort();
    EXPECT_EQ(sorter.connections[0].Uuid, "3");
    EXPECT_EQ(sorter.connections[1].Uuid, "2");
    EXPECT_EQ(sorter.connections[2].Uuid, "1");
    // Any other key list goes through Less.
    sorter.by = {byUrl, byName};
    sorter.Sort();
    EXPECT_EQ(sorter.connections[0].Uuid, "3");
    EXPECT_EQ(sorter.connections[1].Uuid, "1");
    EXPECT_EQ(sorter.connections[2].Uuid, "2");
}

}  // namespace
}  // namespace connections
