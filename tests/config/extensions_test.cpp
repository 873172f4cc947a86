// The "extensions" mapping of the settings file: written after every older key, so a file of
// an older client keeps its bytes and gains only the new mapping at its end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "config/config.h"
#include "config/settings_yaml.h"
#include "support/testutil.h"

namespace {

// A settings file as a client without extensions writes it (every key set, in the writer's form).
const std::string kOlderFile =
    "cloudflared:\n  binary: /b\n  version: v1\n  download_retries: 7\n  no_update: true\n"
    "enable_admin: true\nconnectionlist: /c.json\nkeyfile: /k\nloglevel: debug\ntagstate: t\n"
    "update:\n  skip: s\n  build: b2\n  channel: next\n"
    "ugs:\n  show_on_startup: true\n  filter_untagged: false\n  selected:\n    - g1\n    - g2\n"
    "sapgui.path: /sap\nsaperion.path: /saperion\napplications.notifications: false\n";

// Gives a test an empty temporary directory, in which it writes the settings file itself. The
// umask belongs to the process, so it is pinned to 022 for the test and handed back afterwards.
class Extensions : public ::testing::Test {
protected:
    void SetUp() override { savedUmask_ = ::umask(022); }
    void TearDown() override { ::umask(savedUmask_); }

    // Puts the text in place and builds the record from it, as a program start would. The
    // directory exists already, so nothing has to be created first.
    config::NewConfigResult loadFrom(const std::string& content) {
        testutil::WriteFile(path_, content);
        return config::NewConfig(path_);
    }

    testutil::TempDir dir_;
    // Initialised from `dir_`, which has to stay declared above it: members are built in
    // declaration order.
    std::string path_ = (dir_ / "config.yaml").string();
    mode_t savedUmask_ = 0;
};

TEST_F(Extensions, AnOlderFileReadsWithTheDefaultAndKeepsItsBytesBeforeTheNewMapping) {
    auto [c, error] = loadFrom(kOlderFile);
    ASSERT_FALSE(error);
    // The file has no extensions key, so this value comes from the defaults underneath.
    EXPECT_FALSE(c.GetReconnectDroppedTunnels());
    ASSERT_TRUE(c.Save());
    // Compares the whole file: the older part must come back byte for byte, with the new mapping
    // and its defaults behind it. Moving an older key or changing its quoting fails here, and so
    // does a new setting that is not added to this text.
    EXPECT_EQ(testutil::ReadFile(path_), kOlderFile +
                                             "extensions:\n  reconnect_dropped_tunnels: false\n"
                                             "  keep_running_in_panel: false\n  start_hidden_in_panel: false\n"
                                             "  panel_close_explained: false\n  appearance: dark\n  text_size: 100\n");
}

TEST_F(Extensions, TheSettingSurvivesASaveAndANewStart) {
    auto [c, error] = loadFrom("");
    ASSERT_FALSE(error);
    // Off by default.
    EXPECT_FALSE(c.GetReconnectDroppedTunnels());
    EXPECT_FALSE(c.GetKeepRunningInPanel());
    EXPECT_FALSE(c.GetStartHiddenInPanel());
    EXPECT_FALSE(c.GetPanelCloseExplained());
    // Three flags are set and start_hidden_in_panel is left alone, so the second record shows both
    // that a true survives and that a saved false stays false.
    c.SetReconnectDroppedTunnels(true);
    c.SetKeepRunningInPanel(true);
    c.SetPanelCloseExplained(true);
    ASSERT_TRUE(c.Save());

    // A second record built from the path stands for the next start; nothing is carried over in
    // memory.
    auto again = config::NewConfig(path_);
    ASSERT_FALSE(again.error);
    EXPECT_TRUE(again.config.GetReconnectDroppedTunnels());
    EXPECT_TRUE(again.config.GetKeepRunningInPanel());
    EXPECT_FALSE(again.config.GetStartHiddenInPanel());
    EXPECT_TRUE(again.config.GetPanelCloseExplained());
    const std::string text = testutil::ReadFile(path_);
    EXPECT_TRUE(
        text.ends_with("applications.notifications: true\nextensions:\n  reconnect_dropped_tunnels: true\n"
                       "  keep_running_in_panel: true\n  start_hidden_in_panel: false\n"
                       "  panel_close_explained: true\n  appearance: dark\n  text_size: 100\n"))
        << text;
}

// Calls the parser without NewConfig, so no defaults are merged in and an unset flag can be told
// from a written false.
TEST(ExtensionsText, ReadsWhatAFileHoldsUnderTheMapping) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<bool> reconnect;  // as read, before any defaults
        std::string error;              // empty when the text reads
    };
    const Case cases[] = {
        {"block style", "extensions:\n  reconnect_dropped_tunnels: true\n", true, ""},
        {"flow style", "extensions: {reconnect_dropped_tunnels: false}\n", false, ""},
        {"null mapping", "extensions: ~\n", std::nullopt, ""},
        {"a newer client's key is skipped", "extensions:\n  later_key: 1\n  reconnect_dropped_tunnels: true\n", true,
         ""},
        {"not a mapping", "extensions: 3\n", std::nullopt, "line 1: \"extensions\" expects a mapping, got `3`"},
        {"not a boolean", "extensions:\n  reconnect_dropped_tunnels: often\n", std::nullopt,
         "line 2: \"reconnect_dropped_tunnels\" expects true or false, got `often`"},
    };
    for (const auto& c : cases) {
        auto read = config::parseSettings(c.text);
        if (!c.error.empty()) {
            ASSERT_FALSE(read) << c.name;
            EXPECT_EQ(read.error().message, c.error) << c.name;
            // A refused text has no record to look at, so the case is finished.
            continue;
        }
        ASSERT_TRUE(read) << c.name << ": " << read.error().message;
        // The mapping may be absent, or present without the flag. Both count as unset, so the null
        // case passes whichever way the parser represents it.
        EXPECT_EQ(read->Extensions ? read->Extensions->ReconnectDroppedTunnels : std::nullopt, c.reconnect) << c.name;
    }
}

// The look's settings: what the options offer reads back; anything else is the default.
TEST(ExtensionsText, AppearanceAndTextSizeFallBackToTheDefaultsOnUnknownValues) {
    struct Case {
        std::string text;
        std::string appearance;
        int textSize;
    };
    // 130 gives 100 and is not moved to the nearby 150, which is accepted. The unknown values fall
    // back without an error, so the rest of the file stays usable.
    const Case cases[] = {
        {"extensions:\n  appearance: light\n  text_size: 150\n", "light", 150},
        {"extensions:\n  appearance: system\n  text_size: 200\n", "system", 200},
        {"extensions:\n  appearance: purple\n  text_size: 130\n", "dark", 100},
        {"extensions:\n  appearance: \"\"\n  text_size: -5\n", "dark", 100},
        {"extensions: {}\n", "dark", 100},
    };
    for (const auto& c : cases) {
        auto read = config::parseSettings(c.text);
        ASSERT_TRUE(read) << c.text << read.error().message;
        EXPECT_EQ(read->GetAppearance(), c.appearance) << c.text;
        EXPECT_EQ(read->GetTextSize(), c.textSize) << c.text;
    }
    // A wrong type is refused, unlike an unknown value: "large" is not a number, so there is no
    // fallback to 100.
    EXPECT_FALSE(config::parseSettings("extensions:\n  text_size: large\n"));
}

// The merge takes a set value only: an empty mapping leaves an earlier choice in place.
TEST(ExtensionsText, MergingAnEmptyMappingKeepsTheSetting) {
    config::Config c;
    c.SetReconnectDroppedTunnels(true);
    auto read = config::parseSettings("extensions: {}\n");
    ASSERT_TRUE(read);
    // The mapping was read but holds no flag, so there is nothing to take over.
    c.Overwrite(*read);
    EXPECT_TRUE(c.GetReconnectDroppedTunnels());
}

}  // namespace
