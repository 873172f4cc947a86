// The settings text written and read back: every stored field survives, and a file in the
// writer's own form is written again byte for byte.
#include "config/settings_yaml.h"

#include <gtest/gtest.h>

namespace {

// Every stored field set, each to a value no other field holds.
config::Config everyFieldSet() {
    // Starts from a record with nothing set, so whatever is not assigned below would show up in
    // the expected text as ~ or "".
    config::Config c;
    c.Cloudflared = config::Cloudflared{.Binary = "/b", .Version = "v1", .Retries = 7, .NoUpdate = true};
    c.EnableAdmin = true;
    c.ConnectionList = "/c.json";
    c.Keyfile = "/k";
    c.LogLevel = "debug";
    c.TagState = "t";
    c.SelfUpdate = config::SelfUpdate{.Skip = "s", .Build = "b2", .Channel = "next"};
    // Show and Filter differ so that swapping them would change the text, and two selected entries
    // pin both the list layout and its order.
    c.UrlGroupSelection = config::UrlGroupSelection{.Show = true, .Filter = false, .Selected = {"g1", "g2"}};
    c.SapGuiPath = "/sap";
    c.SaperionPath = "/saperion";
    // False has to stay distinct from unset: this record writes "false", while the record with
    // nothing set writes "~" for the same key.
    c.EnableNotifications = false;
    c.Extensions = config::Extensions{.ReconnectDroppedTunnels = true,
                                      .KeepRunningInPanel = true,
                                      .StartHiddenInPanel = false,
                                      .PanelCloseExplained = true,
                                      .Appearance = "dark",
                                      .TextSize = 150};
    return c;
}

TEST(SettingsYaml, EveryStoredFieldRoundTripsAndTheWritersFormIsKept) {
    struct Case {
        const char* name;
        config::Config record;
        std::string text;
    };
    // Besides the values, the texts fix the key order and the two forms of absence: ~ for an unset
    // group or switch, "" for an unset string.
    const Case cases[] = {
        {"every field set", everyFieldSet(),
         "cloudflared:\n  binary: /b\n  version: v1\n  download_retries: 7\n  no_update: true\n"
         "enable_admin: true\nconnectionlist: /c.json\nkeyfile: /k\nloglevel: debug\ntagstate: t\n"
         "update:\n  skip: s\n  build: b2\n  channel: next\n"
         "ugs:\n  show_on_startup: true\n  filter_untagged: false\n  selected:\n    - g1\n    - g2\n"
         "sapgui.path: /sap\nsaperion.path: /saperion\napplications.notifications: false\n"
         "extensions:\n  reconnect_dropped_tunnels: true\n  keep_running_in_panel: true\n"
         "  start_hidden_in_panel: false\n  panel_close_explained: true\n  appearance: dark\n  text_size: 150\n"},
        {"nothing set", config::Config{},
         "cloudflared: ~\nenable_admin: ~\nconnectionlist: \"\"\nkeyfile: \"\"\nloglevel: \"\"\ntagstate: \"\"\n"
         "update: ~\nugs: ~\nsapgui.path: \"\"\nsaperion.path: \"\"\napplications.notifications: ~\n"
         "extensions: ~\n"},
    };
    for (const auto& c : cases) {
        // A failed result holds no text, so the test stops here before the dereference.
        auto written = config::formatSettings(c.record);
        ASSERT_TRUE(written) << c.name << ": " << written.error().message;
        EXPECT_EQ(*written, c.text) << c.name;

        // Reads the expected text, not the written one, so a fault in the writer cannot hide one
        // in the reader.
        auto read = config::parseSettings(c.text);
        ASSERT_TRUE(read) << c.name << ": " << read.error().message;
        EXPECT_TRUE(*read == c.record) << c.name;
        // Writing the parsed record again shows a field the reader dropped, even if the record
        // comparison above missed it.
        auto again = config::formatSettings(*read);
        ASSERT_TRUE(again) << c.name;
        EXPECT_EQ(*again, c.text) << c.name;
    }
}

}  // namespace
