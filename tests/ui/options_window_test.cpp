// The options view built headless over the real widgets, with the settings in a real file: the
// navigation, what each General section shows for the stored values and what its "Save"
// writes, the "Saved" notification and the failed save, the session identifier, and "Back".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/testutil.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"
#include "ui/main_window.h"
#include "ui/options_window.h"

namespace ui {
namespace {

using toolkit::testing::Driver;

// Works the options view by taps and typing and compares three places: the widgets drawn, the
// settings in memory and the file written by "Save". A test first changes the Fixture's settings,
// then calls ShowOptions, since the panels take their values when they are built. After a tap on
// one of the "Save" buttons, Saved reads the file back. Together these show when a change is
// merely typed or ticked, when it reaches the settings, and when it reaches the disk.
constexpr int kSapGuiSave = 0;
constexpr int kPreferencesSave = 1;
constexpr int kAdvancedSave = 2;

// The destructor's body runs while every member is still alive; after that the members go in
// reverse order, with dir last.
struct Fixture {
    testutil::TempDir dir;
    std::shared_ptr<config::Config> settings = std::make_shared<config::Config>();
    toolkit::ContainerPtr container = toolkit::NewStack();
    Driver driver{{800, 880}};  // tall enough for every section without scrolling
    data::ApplicationOptions app;
    // "Save" of Preferences also sets the start at login: keep its entry in the sandbox, not
    // in the account running the tests.
    testutil::ScopedEnv xdg{"XDG_CONFIG_HOME", dir.str()};

    Fixture() {
        resetMainTables();
        settings->dir = dir.str() + "/";
        settings->file = "config.yaml";
        settings->ConnectionList = dir.str() + "/connections.json";
        // Given a value here so that the tests can write to SelfUpdate->Channel directly.
        settings->SelfUpdate = config::SelfUpdate{.Channel = "stable"};
        app = {driver.Window(), container, std::make_shared<connections::ConnectionList>(),
               nullptr,         settings,  std::make_shared<xlog::Logger>()};
        driver.SetContent(container);
    }
    // The container holds the widgets, and their handlers hold the container. Emptying it breaks
    // that circle, which shared pointers would otherwise keep alive after the test.
    ~Fixture() {
        container->RemoveAll();  // the screens' handlers hold the container and the window
        driver.Window()->Close();
    }

    // Kept out of the constructor so that a test can set the stored values first.
    void ShowOptions() {
        setOptionsWindow(app);
        driver.Frame(2);
    }

    // The buttons share one text, so section picks one by its position among the matches, numbered
    // as in the constants above.
    bool Save(int section) { return driver.TapMatching("Save", section); }

    // Loads the file anew on each call, so it shows what was really written and not what the
    // settings object in memory holds.
    config::Config Saved() const { return config::NewConfig(settings->GetFullPath()).config; }

    // Goes from the container's first object, a split, to its leading pane and takes the first
    // tree in there. Null when the view has another shape, such as the main view; at(0) throws
    // when the container is empty.
    std::shared_ptr<toolkit::Tree> Tree() const {
        auto split = std::dynamic_pointer_cast<toolkit::Split>(container->Objects().at(0));
        if (!split) return nullptr;
        auto pane = std::dynamic_pointer_cast<toolkit::Container>(split->Leading());
        for (const auto& object : pane ? pane->Objects() : std::vector<toolkit::WidgetPtr>{})
            if (auto tree = std::dynamic_pointer_cast<toolkit::Tree>(object)) return tree;
        return nullptr;
    }

    // The widget of `kind` in the form row labelled `label`; a copy, as a frame's hits go with
    // the next frame.
    std::optional<toolkit::Hit> RowWidget(std::string_view label, std::string_view kind) const {
        auto row = driver.Find(label, "label");
        if (!row) return std::nullopt;
        // A row is recognised by height alone: the widget has to span the middle of the label.
        // With a label at Y 100 and height 20 the middle is 110, so a check from 98 to 122
        // matches. The first hit of the kind at that height wins.
        const float middle = row->Area.Y + row->Area.Height / 2;
        for (const auto& hit : driver.Hits())
            if (hit.Kind == kind && hit.Area.Y <= middle && middle <= hit.Area.Y + hit.Area.Height) return hit;
        return std::nullopt;
    }

    // False both for an option that is not ticked and for one that is not drawn, so a positive
    // check should go with it.
    bool Ticked(std::string_view text, std::string_view kind) const {
        auto hit = driver.Find(text, kind);
        return hit && hit->IconShown == toolkit::Icon::CheckBoxTicked;
    }
};

TEST(OptionsWindowTest, OptionsOpensOnGeneralAndEachEntryShowsItsPanel) {
    Fixture f;
    f.container->SetObjects({mainWindow(f.app)});
    f.driver.Frame(2);
    ASSERT_TRUE(f.driver.Tap("Options", "button"));

    auto tree = f.Tree();
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->Selected(), "default");
    // The tree gives the ids of its rows, while the taps further down use the labels drawn for
    // them.
    EXPECT_EQ(tree->VisibleRows(), (std::vector<std::string>{"default", "ugs", "support"}));
    for (const char* text : {"General", "Group Selection", "Support", "SAPGUI", "Preferences", "Advanced"})
        EXPECT_TRUE(f.driver.Find(text, "label")) << text;
    EXPECT_TRUE(f.driver.Find("Back", "button"));

    struct Entry {
        const char* tap;
        std::vector<const char*> shows;
        const char* gone;
    };
    // The order matters: each "gone" text belongs to the panel shown just before, so its absence
    // proves that the panel was replaced and not added to. "UGS Disabled", for example, is looked
    // for after leaving Group Selection.
    for (const Entry& entry : {Entry{"Group Selection", {"Cloudflare Group Selection", "UGS Disabled"}, "SAPGUI"},
                               Entry{"Support", {"Session ID", "Session ID: "}, "UGS Disabled"},
                               Entry{"General", {"SAPGUI", "Advanced"}, "Session ID: "}}) {
        SCOPED_TRACE(entry.tap);
        ASSERT_TRUE(f.driver.Tap(entry.tap, "label"));
        for (const char* text : entry.shows) EXPECT_TRUE(f.driver.Shows(text)) << text;
        EXPECT_FALSE(f.driver.Shows(entry.gone));
    }
}

TEST(OptionsWindowTest, UpdateChannelShownAndWritten) {
    struct Case {
        std::string stored;
        const char* shown;
        const char* tap;  // a radio option chosen before saving, or null
        const char* written;
    };
    // Names are matched exactly: "beta" and "Next" both show as stable. A save then writes the
    // option shown, so an unknown stored channel is replaced by "stable" even when nobody touched
    // the choice.
    const std::vector<Case> cases = {
        {"stable", "stable", nullptr, "stable"}, {"next", "next", nullptr, "next"},
        {"beta", "stable", nullptr, "stable"},   {"Next", "stable", nullptr, "stable"},
        {"next", "next", "stable", "stable"},    {"stable", "stable", "next", "next"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored + (c.tap ? std::string(" then ") + c.tap : ""));
        Fixture f;
        f.settings->SelfUpdate->Channel = c.stored;
        f.ShowOptions();
        EXPECT_TRUE(f.Ticked(c.shown, "radio"));
        // The other option must be empty, so two ticked at once would fail.
        EXPECT_FALSE(f.Ticked(std::string(c.shown) == "stable" ? "next" : "stable", "radio"));
        if (c.tap) {
            ASSERT_TRUE(f.driver.Tap(c.tap, "radio"));
            EXPECT_EQ(f.settings->SelfUpdate->Channel, c.stored);  // only Save stores it
        }
        ASSERT_TRUE(f.Save(kAdvancedSave));
        EXPECT_EQ(f.Saved().SelfUpdate->Channel, c.written);
    }
}

TEST(OptionsWindowTest, LogLevelShownAndWritten) {
    struct Case {
        std::string stored;
        const char* shown;
        const char* choose;  // an option picked before saving, or null
        const char* written;
    };
    // Unlike the update channel, an unknown level is not replaced on save; only picking an option
    // changes it. An empty level likewise stays empty.
    const std::vector<Case> cases = {
        {"", "(Select one)", nullptr, ""},
        {"error", "error", nullptr, "error"},
        // Not a name on offer: the placeholder shows, and the stored name survives a save.
        {"verbose", "(Select one)", nullptr, "verbose"},
        {"", "(Select one)", "fatal", "fatal"},
        {"debug", "debug", "info", "info"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored + (c.choose ? std::string(" then ") + c.choose : ""));
        Fixture f;
        f.settings->LogLevel = c.stored;
        f.ShowOptions();
        EXPECT_TRUE(f.driver.Find(c.shown, "select"));
        if (c.choose) {
            ASSERT_TRUE(f.driver.Tap(c.shown, "select"));
            // The options are collected after the tap that opens the list and before one is
            // picked. The comparison also fixes their order and shows that the placeholder is not
            // among them.
            std::vector<std::string> offered;
            for (const auto& hit : f.driver.Hits())
                if (hit.Kind == "select-option") offered.push_back(hit.Text);
            EXPECT_EQ(offered, (std::vector<std::string>{"debug", "info", "error", "fatal"}));
            ASSERT_TRUE(f.driver.Tap(c.choose, "select-option"));
            EXPECT_TRUE(f.driver.Find(c.choose, "select"));
        }
        ASSERT_TRUE(f.Save(kAdvancedSave));
        EXPECT_EQ(f.settings->LogLevel, c.written);
        EXPECT_EQ(f.Saved().LogLevel, c.written);
    }
}

TEST(OptionsWindowTest, FileLinksShowTheFileNames) {
    struct Case {
        std::string connectionList;
        const char* shown;
    };
    // The link shows the last part of the path: a bare name stays as it is, and a space in the
    // name is kept. The paths need not exist, as the test only displays them.
    for (const Case& c :
         {Case{"/home/u/.config/orvanezt/connections.json", "connections.json"},
          Case{"connections.json", "connections.json"}, Case{"/srv/lists/team list.json", "team list.json"}}) {
        SCOPED_TRACE(c.connectionList);
        Fixture f;
        f.settings->ConnectionList = c.connectionList;
        f.ShowOptions();
        EXPECT_TRUE(f.driver.Find("Connection File: ", "label"));
        EXPECT_TRUE(f.driver.Find(c.shown, "hyperlink"));
        EXPECT_TRUE(f.driver.Find("config.yaml", "hyperlink"));
    }
}

// Switching to another entry and back builds the panel again from the settings, so typed text that
// was not saved is gone and the stored path is back.
TEST(OptionsWindowTest, SapGuiPathEditedIsDroppedBySwitchingAndStoredBySave) {
    Fixture f;
    f.settings->SapGuiPath = "/opt/sap/sapgui";
    f.ShowOptions();
    ASSERT_TRUE(f.driver.Find("/opt/sap/sapgui", "entry"));
    ASSERT_TRUE(f.driver.SetEntry(0, "/usr/local/sapgui"));
    ASSERT_TRUE(f.driver.Tap("Support", "label"));
    ASSERT_TRUE(f.driver.Tap("General", "label"));
    EXPECT_TRUE(f.driver.Find("/opt/sap/sapgui", "entry"));
    EXPECT_EQ(f.settings->SapGuiPath, "/opt/sap/sapgui");

    // Nothing validates the location: an empty one is stored as it is.
    for (const char* path : {"/usr/local/sapgui", ""}) {
        ASSERT_TRUE(f.driver.SetEntry(0, path));
        ASSERT_TRUE(f.Save(kSapGuiSave));
        EXPECT_EQ(f.Saved().SapGuiPath, path);
    }
}

TEST(OptionsWindowTest, EverySaveSendsSavedEvenWithNotificationsOff) {
    Fixture f;
    f.settings->SetEnableNotifications(false);
    f.ShowOptions();
    auto notifications = [&] { return f.driver.App()->SentNotifications().size(); };
    // The hit is a copy, but its Source points to the check itself. It is tapped after the three
    // saves, which works because a save leaves the panel's widgets in place.
    auto check = f.RowWidget("Enable Application Notifications: ", "check");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->IconShown, toolkit::Icon::CheckBoxEmpty);

    for (int section : {kSapGuiSave, kPreferencesSave, kAdvancedSave}) {
        SCOPED_TRACE(section);
        // Counted anew in each round, so every section must send exactly one notification of its
        // own.
        const size_t before = notifications();
        ASSERT_TRUE(f.Save(section));
        ASSERT_EQ(notifications(), before + 1);
        EXPECT_EQ(f.driver.App()->SentNotifications().back().Title, "Saved");
        EXPECT_EQ(f.driver.App()->SentNotifications().back().Content, "config.yaml");
    }
    // Saving all three sections with the box left empty has kept the setting off.
    EXPECT_FALSE(f.Saved().GetEnableNotifications());

    // Ticking changes nothing until the section is saved.
    ASSERT_TRUE(f.driver.TapWidget(check->Source));
    EXPECT_FALSE(f.settings->GetEnableNotifications());
    ASSERT_TRUE(f.Save(kPreferencesSave));
    EXPECT_TRUE(f.Saved().GetEnableNotifications());
    // Looks at the stored optional as well, so that a value missing from the file cannot pass for
    // a saved true.
    EXPECT_EQ(f.Saved().EnableNotifications, std::optional<bool>(true));
}

TEST(OptionsWindowTest, AFailedSaveIsLoggedAndShownAndKeepsTheValues) {
    Fixture f;
    // This folder is not created, so the file in it cannot be written and the save fails.
    f.settings->dir = (f.dir / "missing").string() + "/";
    f.ShowOptions();
    ASSERT_TRUE(f.driver.SetEntry(0, "/opt/sap/sapgui"));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(f.Save(kSapGuiSave));
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("error saving config: "), std::string::npos) << logged;
    EXPECT_NE(logged.find("\"level\":\"error\""), std::string::npos) << logged;
    ASSERT_EQ(f.driver.Window()->Dialogs().size(), 1u);
    EXPECT_EQ(f.driver.Window()->Dialogs()[0]->Title(), "Error");
    EXPECT_TRUE(f.driver.App()->SentNotifications().empty());
    // The typed path has reached the settings in memory although the file was not written; a
    // failed save does not roll it back.
    EXPECT_EQ(f.settings->SapGuiPath, "/opt/sap/sapgui");
}

TEST(OptionsWindowTest, AStartAtLoginThatCannotBeWrittenIsShown) {
    Fixture f;
    // XDG_CONFIG_HOME is the sandbox, so the start entry belongs in its autostart folder. A plain
    // file of that name blocks the folder whatever rights the account has, which permission bits
    // would not do for root.
    testutil::WriteFile(f.dir / "autostart", "a file where the folder goes");
    f.ShowOptions();
    auto check = f.RowWidget("Start at login: ", "check");
    ASSERT_TRUE(check);
    ASSERT_TRUE(f.driver.TapWidget(check->Source));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(f.Save(kPreferencesSave));
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("error setting start at login: "), std::string::npos) << logged;
    ASSERT_EQ(f.driver.Window()->Dialogs().size(), 1u);
    EXPECT_EQ(f.driver.Window()->Dialogs()[0]->Title(), "Error");
    EXPECT_TRUE(std::filesystem::exists(f.settings->GetFullPath()));  // the settings themselves were saved
}

TEST(OptionsWindowTest, SupportShowsTheSessionIDAndCopiesIt) {
    Fixture f;
    // Sixteen different bytes, falling by 0x0f: f0, e1, d2 and so on, down to 0xf0 - 15 * 0x0f =
    // 0x0f. Any two bytes swapped in the text would therefore show.
    for (uint8_t i = 0; i < 16; ++i) f.settings->sessionID[i] = static_cast<uint8_t>(0xf0 - i * 0x0f);
    const std::string id = "f0e1d2c3-b4a5-9687-7869-5a4b3c2d1e0f";
    // Checks the expected text against the settings first, so that a mismatch further down points
    // to the view and not to the formatting.
    ASSERT_EQ(f.settings->SessionIDText(), id);
    f.ShowOptions();
    ASSERT_TRUE(f.driver.Tap("Support", "label"));
    EXPECT_TRUE(f.driver.Find(id, "label"));
    // Found by its icon, as the button is looked up without a text.
    ASSERT_TRUE(f.driver.TapIcon(toolkit::Icon::Copy, "button"));
    EXPECT_EQ(f.driver.Window()->Clipboard().Content(), id);
}

TEST(OptionsWindowTest, BackShowsANewMainView) {
    Fixture f;
    auto first = mainWindow(f.app);
    f.container->SetObjects({first});
    f.driver.Frame(2);
    // Twice, because the second round starts from a view that "Back" itself built: its "Options"
    // button has to work too, and the next "Back" must again give a new view.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(f.driver.Tap("Options", "button"));
        ASSERT_TRUE(f.driver.Tap("Back", "button"));
        ASSERT_EQ(f.container->Objects().size(), 1u);
        auto view = std::dynamic_pointer_cast<MainView>(f.container->Objects()[0]);
        ASSERT_TRUE(view);
        // Compares the objects' addresses. first still holds the old view at this point, so the
        // new one cannot have been given the same address by chance.
        EXPECT_NE(view, first);
        first = view;
        EXPECT_TRUE(f.driver.Find("All Destinations", "label"));
        EXPECT_FALSE(f.driver.Shows("SAPGUI"));
    }
}

}  // namespace
}  // namespace ui
