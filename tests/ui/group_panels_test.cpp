// The group selection panels built headless over the real widgets: the offered names, the
// ticking order stored in the settings file, the synchronisation of the group destinations
// that every change (and the building itself) runs, the switched-off feature, and "Continue".
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/testutil.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"
#include "ugs/ugs.h"
#include "ui/group_panels.h"
#include "ui/main_window.h"

namespace ui {
namespace {

using toolkit::testing::Driver;

// Counts the writes of the settings file in a directory (a save renames a new file into place).
class SettingsWrites {
public:
    // The watch has to exist before the save a test wants counted, because inotify reports nothing
    // from before it was added. The descriptor is non-blocking so that Take can drain it and
    // return instead of waiting for another event. IN_MOVED_TO catches a file renamed into place
    // and IN_CLOSE_WRITE one written directly.
    explicit SettingsWrites(const std::string& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~SettingsWrites() { ::close(fd_); }
    SettingsWrites(const SettingsWrites&) = delete;
    SettingsWrites& operator=(const SettingsWrites&) = delete;

    // Writes since the last call.
    int Take() {
        int count = 0;
        // The kernel packs variable-length records into this buffer and they are read in place,
        // hence the alignment of inotify_event.
        alignas(inotify_event) char buffer[4096];
        // Reads until nothing is pending: the non-blocking read then returns -1 and ends the loop.
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                // A temporary file written under another name raises its own event, so the name is
                // compared and a save by rename counts once. len is 0 for an event without a name.
                if (event->len && std::string(event->name) == "config.yaml") ++count;
                // len includes the padding after the name, so this step lands on the next record.
                p += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    }

private:
    int fd_;
};

// The settings, the list and the document are shared with `app` by pointer, so a test can change
// them after construction, as long as it does so before building the panel that reads them.
struct Fixture {
    testutil::TempDir dir;
    std::shared_ptr<config::Config> settings = std::make_shared<config::Config>();
    std::shared_ptr<connections::ConnectionList> list = std::make_shared<connections::ConnectionList>();
    std::shared_ptr<ugs::UrlGroupSelection> document = std::make_shared<ugs::UrlGroupSelection>();
    toolkit::ContainerPtr container = toolkit::NewStack();
    Driver driver{{800, 600}};
    data::ApplicationOptions app;

    explicit Fixture(std::vector<std::string> selected = {}) {
        resetMainTables();
        settings->dir = dir.str() + "/";
        // SettingsWrites::Take compares against this same name; a change here must be made there
        // too.
        settings->file = "config.yaml";
        settings->UrlGroupSelection = config::UrlGroupSelection{.Show = true, .Filter = true, .Selected = selected};
        // Two groups with one destination each, and one both list.
        document->NameTranslation = {{"g1", "Finance"}, {"g2", "Audit"}};
        document->GroupSelection = {{"g1", {"ledger-rdp.example", "shared-ssh.example"}},
                                    {"g2", {"books-sap.example", "shared-ssh.example"}}};
        // The inverse follows from NameTranslation, so a test that replaces the names has to run
        // this again.
        ugs::InvertNameTranslation(*document);
        app = {driver.Window(), container, list, document, settings, std::make_shared<xlog::Logger>()};
        driver.SetContent(container);
    }

    ~Fixture() {
        container->RemoveAll();  // the screens' handlers hold the container and the window
        driver.Window()->Close();
    }

    // Replaces whatever was shown and then runs frames, so that Offered and Tap work on the new
    // panel instead of the previous one.
    void Show(const toolkit::WidgetPtr& panel) {
        container->SetObjects({panel});
        driver.Frame(2);
    }

    // The offered names, top to bottom.
    std::vector<std::string> Offered() const {
        std::vector<toolkit::Hit> checks;
        for (const auto& hit : driver.Hits())
            if (hit.Kind == "check") checks.push_back(hit);
        // The driver's hit order is not relied on; the vertical position gives the order a user
        // sees. Repeated names are kept, so a name offered twice would show up in the result.
        std::sort(checks.begin(), checks.end(), [](const auto& a, const auto& b) { return a.Area.Y < b.Area.Y; });
        std::vector<std::string> names;
        for (const auto& hit : checks) names.push_back(hit.Text);
        return names;
    }

    // The group destinations: URL -> tags.
    std::map<std::string, std::vector<std::string>> GroupDestinations() const {
        // Keyed by URL, so the generated connection ids do not matter to a comparison, while the
        // order of the tags does. The user's own destinations, with UGS unset, are left out.
        std::map<std::string, std::vector<std::string>> found;
        for (const auto& [id, c] : list->Connections)
            if (c->UGS) found[c->ZTNAUrl] = c->Tags;
        return found;
    }

    // Reads the file back from disk, which tells a saved selection from one changed in memory
    // alone.
    std::vector<std::string> SelectedInFile() const {
        auto saved = config::NewConfig(settings->GetFullPath());
        return saved.config.UrlGroupSelection ? saved.config.UrlGroupSelection->Selected : std::vector<std::string>{};
    }
};

TEST(GroupSelectionBoxTest, OffersTheShownNamesInByteOrderOnce) {
    Fixture f;
    // Ids 1 and 4 share "beta", which must appear once. In byte order "A" (65) sorts before "a"
    // (97), so "Alpha" precedes "alpha".
    f.document->NameTranslation = {{"1", "beta"}, {"2", "Alpha"}, {"3", "alpha"}, {"4", "beta"}};
    ugs::InvertNameTranslation(*f.document);
    f.Show(ugsSelectionBox(f.app));
    EXPECT_EQ(f.Offered(), (std::vector<std::string>{"Alpha", "alpha", "beta"}));
}

TEST(GroupSelectionBoxTest, KeepsTheTickingOrderAndNamesNoLongerOffered) {
    // "Retired" has no entry in NameTranslation: it gets no check box and yields no destinations,
    // yet must survive the saves.
    Fixture f({"Retired"});
    SettingsWrites writes(f.dir.str());
    f.Show(GroupSelectionOptions(f.app));
    EXPECT_EQ(f.SelectedInFile(), (std::vector<std::string>{"Retired"}));
    EXPECT_TRUE(f.GroupDestinations().empty());
    // Building the panel already saves once. Take also resets the count, so the steps below start
    // from zero.
    EXPECT_EQ(writes.Take(), 1);

    using Tags = std::map<std::string, std::vector<std::string>>;
    struct Step {
        const char* tap;
        std::vector<std::string> selected;
        Tags destinations;
    };
    // The steps build on one another. Follow shared-ssh.example: tagged Finance/ssh, then
    // Finance/ssh and Audit/ssh, then Audit/ssh alone once Finance is unticked, and gone with the
    // last group.
    const std::vector<Step> steps = {
        {"Finance",
         {"Retired", "Finance"},
         {{"ledger-rdp.example", {"Finance/rdp"}}, {"shared-ssh.example", {"Finance/ssh"}}}},
        // The shared URL stays one destination, tagged in the order of the selection.
        {"Audit",
         {"Retired", "Finance", "Audit"},
         {{"ledger-rdp.example", {"Finance/rdp"}},
          {"shared-ssh.example", {"Finance/ssh", "Audit/ssh"}},
          {"books-sap.example", {"Audit/sapgui"}}}},
        {"Finance",
         {"Retired", "Audit"},
         {{"shared-ssh.example", {"Audit/ssh"}}, {"books-sap.example", {"Audit/sapgui"}}}},
        {"Audit", {"Retired"}, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.tap);
        ASSERT_TRUE(f.driver.Tap(step.tap, "check"));
        EXPECT_EQ(f.settings->UrlGroupSelection->Selected, step.selected);
        EXPECT_EQ(f.SelectedInFile(), step.selected);
        EXPECT_EQ(f.GroupDestinations(), step.destinations);
        EXPECT_EQ(writes.Take(), 1);
    }
}

TEST(GroupSelectionBoxTest, BuildingKeepsTheGroupDestinationsStillSelectedAndSavesOnce) {
    Fixture f({"Finance"});
    // Finance also lists this URL, but here it belongs to the user, so no group destination may be
    // made for it.
    auto mine = std::make_shared<connections::Connection>();
    mine->Name = "mine";
    mine->ZTNAUrl = "shared-ssh.example";
    f.list->Connections["mine"] = mine;
    auto earlier = std::make_shared<connections::Connection>();
    earlier->ZTNAUrl = "ledger-rdp.example";
    earlier->Tags = {"Finance/rdp"};
    earlier->UGS = true;
    f.list->Connections["earlier"] = earlier;
    SettingsWrites writes(f.dir.str());

    f.Show(ugsSelectionBox(f.app));
    EXPECT_EQ(writes.Take(), 1);
    // Still selected: the same record stays (a tunnel running through it would stay up).
    ASSERT_EQ(f.list->Connections.count("earlier"), 1u);
    // Compares pointers, not contents: an equal record created anew would fail.
    EXPECT_EQ(f.list->Connections.at("earlier"), earlier);
    EXPECT_EQ(f.GroupDestinations(),
              (std::map<std::string, std::vector<std::string>>{{"ledger-rdp.example", {"Finance/rdp"}}}));
    // The user's destination with a group's URL is left as it was.
    EXPECT_TRUE(mine->Tags.empty());
    EXPECT_FALSE(mine->UGS);
    // Shown ticked, untouched by the rebuild.
    auto finance = f.driver.Find("Finance", "check");
    ASSERT_TRUE(finance);
    EXPECT_EQ(finance->IconShown, toolkit::Icon::CheckBoxTicked);
}

TEST(GroupSelectionPanelTest, SwitchedOffShowsTheHeaderAndUGSDisabledOnly) {
    Fixture f({"Finance"});
    // The missing document is what switches the feature off; Show is still true in the settings
    // and "Finance" still selected.
    f.app.UGS = nullptr;
    auto earlier = std::make_shared<connections::Connection>();
    earlier->ZTNAUrl = "ledger-rdp.example";
    earlier->UGS = true;
    f.list->Connections["earlier"] = earlier;
    SettingsWrites writes(f.dir.str());

    // Both panels are built before the first is shown, and neither building may save or
    // synchronise.
    for (const auto& panel : {GroupSelectionOptions(f.app), UrlGroupSelectionInitialPanel(f.app)}) {
        f.Show(panel);
        EXPECT_TRUE(f.driver.Shows("Cloudflare Group Selection"));
        EXPECT_TRUE(f.driver.Shows("Enable self-updating url list according to group"));
        EXPECT_TRUE(f.driver.Find("UGS Disabled", "label"));
        EXPECT_TRUE(f.Offered().empty());
    }
    EXPECT_EQ(writes.Take(), 0);
    // A synchronisation could have touched this group destination, so its presence shows that none
    // removed it.
    EXPECT_EQ(f.list->Connections.count("earlier"), 1u);
}

TEST(GroupSelectionPanelTest, ContinueShowsANewMainViewWithTheGroupDestinations) {
    Fixture f;
    f.Show(UrlGroupSelectionInitialPanel(f.app));
    EXPECT_TRUE(f.driver.Shows("Cloudflare Group Selection"));
    ASSERT_TRUE(f.driver.Tap("Audit", "check"));
    ASSERT_TRUE(f.driver.Tap("Continue", "button"));

    ASSERT_EQ(f.container->Objects().size(), 1u);
    // The cast gives null for any other widget, so this also checks that Continue put a main view
    // in the container.
    auto view = std::dynamic_pointer_cast<MainView>(f.container->Objects()[0]);
    ASSERT_TRUE(view);
    // The type nodes sit below their group and have labels to find once the branches are open.
    // Audit's books-sap and shared-ssh URLs give "sapgui" and "ssh".
    view->NavTree()->OpenAllBranches();
    f.driver.Frame(2);
    for (const char* node : {"All Destinations", "Audit", "sapgui", "ssh"})
        EXPECT_TRUE(f.driver.Find(node, "label")) << node;
    EXPECT_FALSE(f.driver.Shows("Continue"));
}

}  // namespace
}  // namespace ui
