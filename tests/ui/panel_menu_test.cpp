// The panel icon's menu and status over a real destination list, with tunnels of the fake tunnel
// program started and stopped through the menu as the panel would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/testutil.h"
#include "tunnel/tunnel_fixture.h"
#include "ui/panel_icon.h"
#include "ui_fixture.h"

namespace ui {
namespace {

// Binds a panel menu to the app of the base fixture, which is constructed before this member. The
// tests change the destination list directly and then ask the menu again for items or status, with
// no refresh call in between.
struct Fixture : uitest::UiFixture {
    PanelMenu menu{app};

    // Stores the record in the list and returns the same shared pointer, so a test can still
    // change it afterwards, as with Hidden below. Reusing an id replaces the earlier entry.
    connections::ConnectionPtr Add(const std::string& id, const std::string& name, std::vector<std::string> tags = {}) {
        auto c = std::make_shared<connections::Connection>();
        c->Name = name;
        c->ZTNAUrl = name + ".example";
        c->AppType = "tcp";
        c->Tags = std::move(tags);
        c->ManualIP = "127.0.0.1";
        c->ManualPort = std::to_string(tunneltest::FreePort());
        list->Connections[id] = c;
        return c;
    }
    // Parent 0 is the top level. Separators become "--", so one comparison checks both order and
    // grouping.
    std::vector<std::string> Labels(int parent) {
        std::vector<std::string> labels;
        for (const auto& item : menu.Items(parent)) labels.push_back(item.Separator ? "--" : item.Label);
        return labels;
    }
    // Gives the first item with that label directly under the parent, or -1 when there is none;
    // callers check for an id above 0 because 0 is the top level itself.
    int IdOfLabel(int parent, const std::string& label) {
        for (const auto& item : menu.Items(parent))
            if (item.Label == label) return item.Id;
        return -1;
    }
};

TEST(PanelMenu, GroupsTheDestinationsAsTheTreeDoesAndKeepsTheTopLevelShort) {
    Fixture f;
    // Only the part before the slash makes the submenu: this one lands beside "Ledger" directly
    // under "Finance", with no "sap" level.
    f.Add("a", "Payroll_DB", {"Finance/sap"});
    f.Add("b", "Ledger", {"Finance"});
    f.Add("c", "Build box");
    f.Add("d", "Secret")->Hidden = true;
    EXPECT_EQ(f.Labels(0), (std::vector<std::string>{"Show Orvane ZTNA", "--", "Build box", "Finance", "--",
                                                     "Stop all tunnels", "Quit"}));
    const int finance = f.IdOfLabel(0, "Finance");
    ASSERT_GT(finance, 0);
    // '_' would be an access key to the panel: it is doubled.
    EXPECT_EQ(f.Labels(finance), (std::vector<std::string>{"Ledger", "Payroll__DB"}));
    EXPECT_EQ(f.menu.Item(finance)->Children.size(), 2u);
    EXPECT_FALSE(f.menu.Item(PanelMenu::kStopAll)->Enabled);  // nothing runs

    // The numbers run from 100 to 134, all three digits, so text order equals number order. "Build
    // box" and host 100 to 128 fill the 30 places, the "Finance" submenu not counting, and host
    // 129 to 134 are the six left for "More".
    for (int i = 0; i < 35; ++i) f.Add("n" + std::to_string(i), "host " + std::to_string(100 + i));
    auto top = f.Labels(0);
    EXPECT_EQ(std::count_if(top.begin(), top.end(), [](const std::string& l) { return l.starts_with("host "); }),
              static_cast<long>(PanelMenu::kTopLevelLimit) - 1);  // "Build box" is the first of the 30
    EXPECT_NE(std::find(top.begin(), top.end(), "More"), top.end());
    EXPECT_EQ(f.Labels(PanelMenu::kMore).size(), 6u);

    // A destination started in this run comes first at the top level, out of "More" if need be.
    f.menu.NoteStarted(*f.list->Connections.at("n34"));
    // The latest start goes first, so "Build box" precedes host 134. "More" stays at six because
    // host 134 leaves it and host 128 drops in.
    f.menu.NoteStarted(*f.list->Connections.at("c"));
    top = f.Labels(0);
    // Skips the "Show" entry and the separator.
    EXPECT_EQ(std::vector<std::string>(top.begin() + 2, top.begin() + 5),
              (std::vector<std::string>{"Build box", "host 134", "host 100"}));
    EXPECT_EQ(f.Labels(PanelMenu::kMore).size(), 6u);
}

TEST(PanelMenu, AClickStartsAndStopsTheTunnelAndTheIconFollows) {
    Fixture f;
    auto c = f.Add("a", "Ledger", {"Finance"});
    auto status = f.menu.Status();
    EXPECT_EQ(status.Status, "Passive");
    EXPECT_EQ(status.Tooltip, "Orvane ZTNA \u2014 no tunnel running");
    EXPECT_EQ(status.IconName, "com.orvane.ztna-idle");
    ASSERT_EQ(status.Pixmaps.size(), 3u);  // 22, 32 and 48 pixels, ARGB
    EXPECT_EQ(status.Pixmaps[0].Argb.size(), 22u * 22u * 4u);
    EXPECT_EQ(status.Pixmaps[0].Argb[0], 0);  // a transparent corner: alpha comes first
    // Kept as a copy because status is overwritten once the tunnel is connected, and the two icons
    // are compared then.
    const auto idle = status;

    const int finance = f.IdOfLabel(0, "Finance");
    const int ledger = f.IdOfLabel(finance, "Ledger");
    ASSERT_GT(ledger, 0);
    EXPECT_EQ(f.menu.Item(ledger)->ToggleState, 0);
    f.menu.Clicked(ledger);
    // The click does not wait for the connection, so the state is polled before the menu is read.
    ASSERT_TRUE(testutil::WaitFor([&] { return c->GetStatus() == connections::StatusConnected; }));
    EXPECT_EQ(f.menu.Item(ledger)->ToggleState, 1);
    status = f.menu.Status();
    EXPECT_EQ(status.Status, "Active");
    EXPECT_EQ(status.Tooltip, "Orvane ZTNA \u2014 1 connected");
    EXPECT_EQ(status.IconName, "com.orvane.ztna-connected");
    EXPECT_NE(status.Pixmaps, idle.Pixmaps);
    EXPECT_TRUE(f.menu.Item(PanelMenu::kStopAll)->Enabled);

    f.menu.Clicked(PanelMenu::kStopAll);
    ASSERT_TRUE(testutil::WaitFor([&] { return c->GetStatus() == connections::StatusStopped; }));
    EXPECT_EQ(f.menu.Item(ledger)->ToggleState, 0);
    EXPECT_EQ(f.menu.Status().Status, "Passive");

    // Sets the failure on the record directly, without a failing tunnel. The tooltip counts
    // failures and leaves out this text.
    c->SetFailure({.Kind = connections::FailureKind::PortTaken, .Text = "Local port 1 is already used."});
    status = f.menu.Status();
    EXPECT_EQ(status.Status, "NeedsAttention");
    EXPECT_EQ(status.Tooltip, "Orvane ZTNA \u2014 1 failed");
    EXPECT_EQ(status.IconName, "com.orvane.ztna-failed");
}

}  // namespace
}  // namespace ui
