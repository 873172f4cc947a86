/*
 * Checks how SyncUGS brings the connection list in line with the groups selected in the
 * configuration. Each test fills the list through add(), then calls sync() one or more times with
 * a new selection and looks at the destinations, their tags, the log and the stored file. Group
 * destinations carry the UGS flag; those the user owns or that are built in must come through
 * unchanged. Across repeated calls a destination that is still selected keeps its record and its
 * running process, and only one that leaves is removed and stopped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "config/config.h"
#include "connections/connection.h"
#include "connections/process.h"
#include "support/testutil.h"
#include "ugs/ugs.h"

namespace {

using connections::ConnectionList;
using connections::ConnectionPtr;

// The ledger URL is listed twice in Finance and once in Operations, to test merging. Operations
// also lists a URL the user may own and one of a kind that is refused, and Engineering has a
// marker in capitals and a URL with no marker at all.
ugs::UrlGroupSelection document() {
    ugs::UrlGroupSelection doc;
    doc.NameTranslation = {{"g-fin", "Finance"}, {"g-ops", "Operations"}, {"g-eng", "Engineering"}};
    doc.GroupSelection = {
        {"g-fin", {"ledger-rdp.orvane.example", "erp-prd-sap.orvane.example", "ledger-rdp.orvane.example"}},
        {"g-ops",
         {"jump-ssh.orvane.example", "ledger-rdp.orvane.example", "user-own-rdp.orvane.example",
          "status-http.orvane.example"}},
        {"g-eng", {"LAB-RDP.orvane.example", "wiki.orvane.example", "db-tcp.orvane.example"}},
    };
    ugs::InvertNameTranslation(doc);
    return doc;
}

class SyncUGSTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory ends in a slash so that joining it with the file name gives the path the
        // tests read back.
        cfg.dir = dir.str() + "/";
        cfg.file = "config.yaml";
        // sync() writes through this optional, so it has to hold a value before the first call.
        cfg.UrlGroupSelection.emplace();
    }

    ConnectionPtr add(const std::string& name, const std::string& url, bool ugs = false, bool temp = false) {
        auto c = std::make_shared<connections::Connection>();
        c->Name = name;
        c->ZTNAUrl = url;
        c->UGS = ugs;
        c->Temp = temp;
        EXPECT_TRUE(list.AppendNew(c).has_value());
        return c;
    }

    // Stores the selection and the filter in the configuration first, since SyncUGS takes them
    // from there, and returns the names of the destinations whose tunnels were stopped.
    std::vector<std::string> sync(std::vector<std::string> selected, bool filter = false) {
        cfg.UrlGroupSelection->Selected = std::move(selected);
        cfg.UrlGroupSelection->Filter = filter;
        return list.SyncUGS(doc, log.logger(), cfg);
    }

    // The destinations with this URL.
    std::vector<ConnectionPtr> withURL(const std::string& url) const {
        // The comparison is exact, so a URL in capitals is found only in the spelling used by the
        // document.
        std::vector<ConnectionPtr> found;
        for (const auto& [id, c] : list.Connections)
            if (c->ZTNAUrl == url) found.push_back(c);
        return found;
    }

    size_t groupDestinations() const {
        return std::count_if(list.Connections.begin(), list.Connections.end(),
                             [](const auto& e) { return e.second->UGS; });
    }

    // The log captures from Debug level up, so that tests can count the detailed messages as well.
    testutil::TempDir dir;
    testutil::LogCapture log{xlog::Level::Debug};
    config::Config cfg;
    ConnectionList list;
    ugs::UrlGroupSelection doc = document();
};

TEST_F(SyncUGSTest, BuildsTaggedGroupDestinations) {
    auto own = add("my desktop", "user-own-rdp.orvane.example");
    own->Tags = {"mine"};
    auto preset = add("built-in", "erp-prd-sap.orvane.example", false, true);
    // A selected name that no group carries adds no destination, but is still written to the
    // stored selection.
    sync({"Finance", "Operations", "Unknown group"});

    auto ledger = withURL("ledger-rdp.orvane.example");
    ASSERT_EQ(ledger.size(), 1u);
    // Listed twice in Finance and once in Operations: one destination, one tag per listing.
    EXPECT_EQ(ledger[0]->Tags, (std::vector<std::string>{"Finance/rdp", "Finance/rdp", "Operations/rdp"}));
    EXPECT_TRUE(ledger[0]->UGS);
    EXPECT_EQ(ledger[0]->AppType.String(), "rdp");
    EXPECT_TRUE(ledger[0]->FindAvailableAddress);
    EXPECT_EQ(ledger[0]->SapGui.SystemID, "00");
    EXPECT_EQ(ledger[0]->SapGui.PortPrefix, "32");
    EXPECT_TRUE(ledger[0]->Name.empty());
    EXPECT_FALSE(ledger[0]->OnStartup);

    auto jump = withURL("jump-ssh.orvane.example");
    ASSERT_EQ(jump.size(), 1u);
    EXPECT_EQ(jump[0]->Tags, (std::vector<std::string>{"Operations/ssh"}));
    EXPECT_EQ(jump[0]->SapGui.SystemID, "00");  // for every type

    // The user's own and the built-in destination keep their state and gain no tag.
    ASSERT_EQ(withURL("user-own-rdp.orvane.example").size(), 1u);
    EXPECT_EQ(own->Tags, (std::vector<std::string>{"mine"}));
    EXPECT_FALSE(own->UGS);
    ASSERT_EQ(withURL("erp-prd-sap.orvane.example").size(), 1u);
    EXPECT_TRUE(preset->Tags.empty());
    EXPECT_EQ(log.WithMessage("new ugs url user-own-rdp.orvane.example is duplicate of my desktop url: "
                              "user-own-rdp.orvane.example")
                  .size(),
              1u);

    EXPECT_TRUE(withURL("status-http.orvane.example").empty());
    EXPECT_EQ(log.WithMessage("ugs url not ok status-http.orvane.example").size(), 1u);

    // Only ledger and jump are new: the ERP and user URLs are already in the list, and the status
    // one was refused.
    EXPECT_EQ(groupDestinations(), 2u);
    EXPECT_EQ(log.WithMessage("filtered ugs urls: []").size(), 1u);
    // URLs appear once each, in the order they were first met, although ledger was listed three
    // times.
    EXPECT_EQ(
        log.WithMessage("successfully append ugs url [\nledger-rdp.orvane.example \njump-ssh.orvane.example]").size(),
        1u);
    // The selection is stored.
    EXPECT_NE(testutil::ReadFile(dir / "config.yaml").find("Unknown group"), std::string::npos);
}

TEST_F(SyncUGSTest, FilterKeepsOnlyMarkedURLsWrittenInLowerCase) {
    // Only db-tcp passes: the filter looks for the marker in lower case, so LAB-RDP is left out
    // together with wiki, which has none.
    sync({"Engineering"}, true);
    EXPECT_EQ(withURL("db-tcp.orvane.example").size(), 1u);
    EXPECT_TRUE(withURL("LAB-RDP.orvane.example").empty());
    EXPECT_TRUE(withURL("wiki.orvane.example").empty());
    EXPECT_EQ(log.WithMessage("filtered ugs urls: [\nLAB-RDP.orvane.example \nwiki.orvane.example]").size(), 1u);

    sync({"Engineering"}, false);
    auto lab = withURL("LAB-RDP.orvane.example");
    ASSERT_EQ(lab.size(), 1u);
    // Finding the type ignores letter case, unlike the filter, and a URL without a marker falls
    // back to tcp, as wiki shows below.
    EXPECT_EQ(lab[0]->AppType.String(), "rdp");
    EXPECT_EQ(lab[0]->Tags, (std::vector<std::string>{"Engineering/rdp"}));
    auto wiki = withURL("wiki.orvane.example");
    ASSERT_EQ(wiki.size(), 1u);
    EXPECT_EQ(wiki[0]->AppType.String(), "tcp");
    EXPECT_EQ(wiki[0]->Tags, (std::vector<std::string>{"Engineering/tcp"}));
}

TEST_F(SyncUGSTest, DestinationsStillSelectedKeepTheirRecord) {
    auto own = add("mine", "own-tcp.orvane.example");
    sync({"Finance"});
    // The identifiers are remembered to tell a kept record from one that was removed and built
    // again under the same URL.
    std::map<std::string, std::string> firstIds;  // URL -> identifier
    for (const auto& [id, c] : list.Connections)
        if (c->UGS) firstIds[c->ZTNAUrl] = id;
    ASSERT_EQ(firstIds.size(), 2u);

    sync({"Finance"});
    EXPECT_EQ(groupDestinations(), 2u);
    for (const auto& [url, id] : firstIds) EXPECT_TRUE(list.Connections.contains(id)) << "record replaced: " << url;
    // Tags do not pile up across synchronisations, and the log reads as for a fresh build.
    EXPECT_EQ(withURL("ledger-rdp.orvane.example")[0]->Tags.size(), 2u);
    // The message is expected once from each of the two calls, so URLs that were already present
    // are reported as well.
    EXPECT_EQ(log.WithMessage("successfully append ugs url [\nledger-rdp.orvane.example \nerp-prd-sap.orvane.example]")
                  .size(),
              2u);

    // Tags follow the new selection.
    sync({"Operations"});
    auto ledger = withURL("ledger-rdp.orvane.example");
    ASSERT_EQ(ledger.size(), 1u);
    // The same identifier still leads to the ledger, though the group it was first added through
    // is no longer selected.
    EXPECT_EQ(list.Connections.at(firstIds["ledger-rdp.orvane.example"]), ledger[0]);
    EXPECT_EQ(ledger[0]->Tags, (std::vector<std::string>{"Operations/rdp"}));
    EXPECT_TRUE(withURL("erp-prd-sap.orvane.example").empty());

    // An empty selection removes the group destinations and leaves the user's own one, the very
    // same object, in the list.
    sync({});
    EXPECT_EQ(groupDestinations(), 0u);
    EXPECT_EQ(list.Connections.size(), 1u);
    EXPECT_TRUE(list.Connections.begin()->second == own);
    EXPECT_TRUE(std::filesystem::exists(dir / "config.yaml"));
}

// Ticking another group must not drop a session running through a group that stays selected;
// only a destination that leaves the list loses its tunnel, and its name is returned.
TEST_F(SyncUGSTest, OnlyTunnelsOfDestinationsThatLeaveAreStopped) {
    sync({"Finance", "Operations"});
    auto ledger = withURL("ledger-rdp.orvane.example");
    auto erp = withURL("erp-prd-sap.orvane.example");
    ASSERT_EQ(ledger.size(), 1u);
    ASSERT_EQ(erp.size(), 1u);
    // Two long sleeps stand in for running tunnels, so that a stop can be seen on a real process.
    auto kept = connections::StartProcess("/bin/sleep", {"30"}, -1);
    auto dropped = connections::StartProcess("/bin/sleep", {"30"}, -1);
    ASSERT_TRUE(kept.has_value()) << kept.error().message;
    ASSERT_TRUE(dropped.has_value()) << dropped.error().message;
    ledger[0]->Cmd = *kept;
    ledger[0]->Name = "Ledger";
    erp[0]->Cmd = *dropped;
    // This text serves as a mark: finding it again at the end shows that the terminal log was kept
    // and not started anew.
    ledger[0]->TerminalLogs->UpdateAll("INF Start Websocket listener host=127.0.0.1:2000");

    // Engineering ticked as well: nothing leaves, nothing stops.
    EXPECT_TRUE(sync({"Finance", "Operations", "Engineering"}).empty());
    EXPECT_FALSE((*kept)->Exited());
    EXPECT_FALSE((*dropped)->Exited());

    // Finance unticked: Operations still lists the ledger, the ERP system leaves.
    EXPECT_EQ(sync({"Operations", "Engineering"}), (std::vector<std::string>{"erp-prd-sap.orvane.example"}));
    // The wait is shorter than the 30 seconds of sleep, so an exit within it means the process was
    // stopped and did not simply finish.
    EXPECT_TRUE((*dropped)->Wait(std::chrono::seconds(10)));
    EXPECT_FALSE((*kept)->Exited());
    auto again = withURL("ledger-rdp.orvane.example");
    ASSERT_EQ(again.size(), 1u);
    // Pointer equality shows that the record itself survived; only its tags were rebuilt, with the
    // Finance ones gone.
    EXPECT_EQ(again[0], ledger[0]);
    EXPECT_EQ(again[0]->Cmd, *kept);
    EXPECT_NE(again[0]->TerminalLogs->Text().find("Websocket listener"), std::string::npos);
    EXPECT_EQ(again[0]->Tags, (std::vector<std::string>{"Operations/rdp"}));
    (void)(*kept)->Kill();
}

}  // namespace
