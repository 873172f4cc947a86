/*
 * Drives the settings record through its life on disk: NewConfig builds it from the defaults with
 * the file merged on top, Load merges the file again, and Save writes the record back. Tests on
 * the fixture share a path to config.yaml in a temporary tree, which they fill with loadFrom or
 * leave absent, and then compare the returned record, the error text and the file's bytes, mode or
 * inode. SetUp has to pin the umask before a test creates anything, because the expected modes
 * depend on it. The two suites without the fixture check the in-memory merge and the fallback
 * directory.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <yaml-cpp/yaml.h>

#include "support/file_size_limit.h"
#include "support/testutil.h"
#include "util/xos/user.h"

namespace {

namespace fs = std::filesystem;

// Offers a directory tree that does not exist yet below `tmp_`: a test that wants no file calls
// NewConfig(path_) straight away, others go through loadFrom. gtest builds a fresh object per
// test, but the umask belongs to the process and has to be restored by hand.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // umask() sets the new mask and returns the old one, so this call also saves the value
        // TearDown needs.
        savedUmask_ = umask(022);
        appDir_ = tmp_ / "home" / ".config" / "orvanezt";
        path_ = (appDir_ / "config.yaml").string();
    }
    void TearDown() override { umask(savedUmask_); }

    // Writes `content` as the settings file and builds the record from it.
    config::NewConfigResult loadFrom(const std::string& content) {
        // Made with the ordinary mode under the test's umask, so a check of the mode NewConfig
        // gives its own folders must not call loadFrom first. An existing tree is accepted, which
        // lets loops come here repeatedly.
        fs::create_directories(appDir_);
        testutil::WriteFile(path_, content);
        return config::NewConfig(path_);
    }

    std::string in(const std::string& name) const { return (appDir_ / name).string(); }

    // Checks a record against the defaults for a file in `appDir_`. Nested records are optional
    // and therefore asserted before they are dereferenced; a failed ASSERT leaves this helper
    // only, and the calling test runs on.
    void expectDefaults(const config::Config& c) const {
        ASSERT_TRUE(c.Cloudflared && c.SelfUpdate && c.UrlGroupSelection);
        EXPECT_EQ(c.Cloudflared->Binary, in("cloudflared"));
        EXPECT_EQ(c.Cloudflared->Version, "");
        EXPECT_EQ(c.Cloudflared->Retries, 3);
        // The right side is a filled optional, so an unset flag fails here: a default of false has
        // to be stored as a value.
        EXPECT_EQ(c.Cloudflared->NoUpdate, std::optional<bool>(false));
        EXPECT_EQ(c.EnableAdmin, std::optional<bool>(false));
        EXPECT_EQ(c.ConnectionList, in("connections.json"));
        EXPECT_EQ(c.Keyfile, in("encrypt/key"));
        EXPECT_EQ(c.LogLevel, "");
        EXPECT_EQ(c.TagState, "");
        EXPECT_EQ(c.SelfUpdate->Skip, "");
        EXPECT_EQ(c.SelfUpdate->Build, "");
        EXPECT_EQ(c.SelfUpdate->Channel, "stable");
        EXPECT_EQ(c.UrlGroupSelection->Show, std::optional<bool>(true));
        EXPECT_EQ(c.UrlGroupSelection->Filter, std::optional<bool>(true));
        EXPECT_TRUE(c.UrlGroupSelection->Selected.empty());
        EXPECT_EQ(c.SapGuiPath, "");
        EXPECT_EQ(c.SaperionPath, "");
        EXPECT_EQ(c.EnableNotifications, std::optional<bool>(true));
        ASSERT_TRUE(c.Extensions);
        EXPECT_EQ(c.Extensions->ReconnectDroppedTunnels, std::optional<bool>(false));
    }

    testutil::TempDir tmp_;
    fs::path appDir_;
    std::string path_;
    mode_t savedUmask_ = 0;
};

// Nothing exists below `tmp_` yet, so NewConfig has to make home, .config and orvanezt before it
// can create the file. The file stays empty: the defaults live in the record until a Save writes
// them.
TEST_F(ConfigTest, NoFileCreatesDirectoryAndEmptyFileAndGivesDefaults) {
    auto [c, error] = config::NewConfig(path_);
    ASSERT_FALSE(error) << error->message;
    expectDefaults(c);
    // GetDir() keeps the trailing slash, so directory and file name join to the full path as they
    // are.
    EXPECT_EQ(c.GetDir(), appDir_.string() + "/");
    EXPECT_EQ(c.GetFile(), "config.yaml");
    EXPECT_EQ(c.GetFullPath(), path_);
    EXPECT_EQ(testutil::ReadFile(path_), "");
    EXPECT_EQ(testutil::ModeOf(path_), 0655u);
    // The folders made for it keep other users out of the user's settings.
    EXPECT_EQ(testutil::ModeOf(appDir_), 0700u);
    EXPECT_EQ(testutil::ModeOf(tmp_ / "home"), 0700u);
}

// The first call creates the file and the second finds it, yet the ids differ: the id belongs to
// the record in memory and is not taken from the file.
TEST_F(ConfigTest, SessionIdIsAFreshVersion4UuidPerRecord) {
    auto first = config::NewConfig(path_).config;
    auto second = config::NewConfig(path_).config;
    // The fixed 4 is the version digit. [89ab] are the hex digits whose top two bits are 10, the
    // UUID variant: 8 is 1000 and b is 1011.
    static const std::regex uuid4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    EXPECT_TRUE(std::regex_match(first.SessionIDText(), uuid4)) << first.SessionIDText();
    EXPECT_NE(first.SessionIDText(), second.SessionIDText());
    EXPECT_NE(first.GetSessionID(), config::UUID{});
}

TEST_F(ConfigTest, EmptyOrNullOnlyFilesGiveDefaults) {
    // No bytes, a comment, an explicit null and an empty document hold no mapping at all. That
    // counts as no settings given, unlike plain text or a list at the top, which is refused.
    for (const char* content : {"", "# only a comment\n", "~\n", "---\n...\n"}) {
        auto [c, error] = loadFrom(content);
        ASSERT_FALSE(error) << content << ": " << error->message;
        expectDefaults(c);
    }
}

// Compares what NewConfig makes of a text with the defaults after a change made by hand. A case
// states only what differs, and comparing the other fields too catches a value that lands under
// the wrong key.
TEST_F(ConfigTest, FileIsMergedOverDefaults) {
    // The texts show the merge rule from both sides: for numbers, strings and lists an empty value
    // (0, "", []) counts as not given and the default stays, while flags are optionals, so a
    // written false replaces a default of true.
    struct Case {
        const char* name;
        const char* content;
        std::function<void(config::Config&)> expect;  // the change from the defaults
    } cases[] = {
        {"channel only", "update:\n  channel: next\n", [](config::Config& c) { c.SelfUpdate->Channel = "next"; }},
        {"zero, empty and empty list keep defaults",
         "cloudflared:\n  download_retries: 0\nupdate:\n  channel: \"\"\nugs:\n  selected: []\n",
         [](config::Config&) {}},
        {"nulls keep defaults", "enable_admin: ~\nloglevel:\nupdate: ~\nugs:\n  show_on_startup: null\n",
         [](config::Config&) {}},
        {"key in other letter case is ignored", "LogLevel: debug\nUpdate:\n  channel: next\n", [](config::Config&) {}},
        {"unknown keys are ignored", "colour: blue\nextra:\n  - [1, 2]\ncloudflared:\n  unknown: 1\n",
         [](config::Config&) {}},
        {"dotted keys are single keys",
         "sapgui.path: /opt/sap\nsaperion.path: C:\\\\s.exe\napplications.notifications: false\n"
         "sapgui:\n  path: /nested/ignored\n",
         [](config::Config& c) {
             // The nested sapgui mapping in this text is a different, unknown key, so
             // /nested/ignored must not reach the field.
             c.SapGuiPath = "/opt/sap";
             // The file holds two backslashes here. A plain YAML scalar has no escapes, so both
             // arrive in the value.
             c.SaperionPath = "C:\\\\s.exe";
             c.EnableNotifications = false;
         }},
        {"false overrides a true default, true a false one",
         "ugs:\n  show_on_startup: false\nenable_admin: true\ncloudflared:\n  no_update: true\n",
         [](config::Config& c) {
             c.UrlGroupSelection->Show = false;
             c.EnableAdmin = true;
             c.Cloudflared->NoUpdate = true;
         }},
        {"every field set",
         "cloudflared:\n  binary: /b/cf\n  version: 2024.1.0\n  download_retries: -2\n"
         "connectionlist: /l.json\nkeyfile: /k\nloglevel: warn\ntagstate: a/b\n"
         "update:\n  skip: 1.3.0\n  build: \"7\"\nugs:\n  filter_untagged: false\n  selected: [x, y]\n",
         [](config::Config& c) {
             c.Cloudflared->Binary = "/b/cf";
             c.Cloudflared->Version = "2024.1.0";
             // A zero would leave the default 3 in place, but a negative count is taken over as
             // written.
             c.Cloudflared->Retries = -2;
             c.ConnectionList = "/l.json";
             c.Keyfile = "/k";
             c.LogLevel = "warn";
             c.TagState = "a/b";
             c.SelfUpdate->Skip = "1.3.0";
             c.SelfUpdate->Build = "7";
             c.UrlGroupSelection->Filter = false;
             c.UrlGroupSelection->Selected = {"x", "y"};
         }},
        {"scalars of other types read as strings", "loglevel: 5\ntagstate: true\n",
         [](config::Config& c) {
             // The type of the field decides how a scalar is read, so 5 and true arrive as the
             // characters in the file.
             c.LogLevel = "5";
             c.TagState = "true";
         }},
    };
    // The directory is passed with a trailing slash, the form GetDir() returns, so these paths
    // equal those NewConfig derives from `path_`.
    auto defaults = config::generateDefaults(appDir_.string() + "/");
    ASSERT_TRUE(defaults.has_value());
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto [c, error] = loadFrom(tc.content);
        ASSERT_FALSE(error) << error->message;
        // A fresh copy per case keeps one case's change out of the next.
        config::Config expected = *defaults;
        tc.expect(expected);
        ASSERT_TRUE(c.Cloudflared && c.SelfUpdate && c.UrlGroupSelection);
        EXPECT_EQ(c.Cloudflared->Binary, expected.Cloudflared->Binary);
        EXPECT_EQ(c.Cloudflared->Version, expected.Cloudflared->Version);
        EXPECT_EQ(c.Cloudflared->Retries, expected.Cloudflared->Retries);
        EXPECT_EQ(c.Cloudflared->NoUpdate, expected.Cloudflared->NoUpdate);
        EXPECT_EQ(c.EnableAdmin, expected.EnableAdmin);
        EXPECT_EQ(c.ConnectionList, expected.ConnectionList);
        EXPECT_EQ(c.Keyfile, expected.Keyfile);
        EXPECT_EQ(c.LogLevel, expected.LogLevel);
        EXPECT_EQ(c.TagState, expected.TagState);
        EXPECT_EQ(c.SelfUpdate->Skip, expected.SelfUpdate->Skip);
        EXPECT_EQ(c.SelfUpdate->Build, expected.SelfUpdate->Build);
        EXPECT_EQ(c.SelfUpdate->Channel, expected.SelfUpdate->Channel);
        EXPECT_EQ(c.UrlGroupSelection->Show, expected.UrlGroupSelection->Show);
        EXPECT_EQ(c.UrlGroupSelection->Filter, expected.UrlGroupSelection->Filter);
        EXPECT_EQ(c.UrlGroupSelection->Selected, expected.UrlGroupSelection->Selected);
        EXPECT_EQ(c.SapGuiPath, expected.SapGuiPath);
        EXPECT_EQ(c.SaperionPath, expected.SaperionPath);
        EXPECT_EQ(c.EnableNotifications, expected.EnableNotifications);
    }
}

TEST_F(ConfigTest, UnreadableContentFailsWithTheWholeContent) {
    // Two kinds of failure share one prefix: text that YAML cannot parse, and text that parses but
    // whose shape or type does not fit the field. The long row of nines lies beyond the 64-bit
    // range and has to be refused, not wrapped or clamped.
    const char* contents[] = {
        "loglevel: [unclosed\n",                    // syntax
        "cloudflared:\n  download_retries: abc\n",  // wrong scalar type
        "cloudflared:\n  download_retries: 99999999999999999999\n",
        "loglevel:\n  nested: mapping\n",  // mapping where a string belongs
        "ugs:\n  selected: one\n",         // scalar where a list belongs
        "ugs:\n  selected: [a, [b]]\n",
        "update: [1, 2]\n",
        "enable_admin: maybe\n",
        "- a\n- b\n",  // not a mapping at all
        "just text\n",
        "loglevel: a\nloglevel: b\n",  // repeated key
        "\t- tab: indent\n",
    };
    for (const char* content : contents) {
        auto [c, error] = loadFrom(content);
        ASSERT_TRUE(error) << content;
        // Only the two ends of the message are fixed, since the reason between them differs from
        // case to case.
        EXPECT_TRUE(error->message.starts_with("error unmarshalling config file: ")) << error->message;
        EXPECT_TRUE(error->message.ends_with(std::string("; file contents: ") + content)) << error->message;
        // The record as far as it was built comes back with the error.
        EXPECT_EQ(c.GetFullPath(), path_);
        ASSERT_TRUE(c.SelfUpdate);
        // The default stands even for `update: [1, 2]`, the text that breaks this very record.
        EXPECT_EQ(c.SelfUpdate->Channel, "stable");
    }
}

TEST_F(ConfigTest, OtherFailuresOfNewConfig) {
    // A regular file used as a directory makes stat fail with ENOTDIR, not ENOENT. That has to be
    // reported, whereas a file that is merely missing gets created.
    testutil::WriteFile(tmp_ / "plainfile", "x");
    auto underFile = (tmp_ / "plainfile" / "config.yaml").string();
    auto stated = config::NewConfig(underFile);
    ASSERT_TRUE(stated.error);
    EXPECT_EQ(stated.error->message, "error stating config file: stat " + underFile + ": not a directory");
    EXPECT_EQ(stated.config.GetFile(), "config.yaml");

    // Here stat succeeds, because a directory does exist, and the failure comes from the reading
    // step with its own prefix.
    fs::create_directories(tmp_ / "adir" / "config.yaml");
    auto isDir = (tmp_ / "adir" / "config.yaml").string();
    auto opened = config::NewConfig(isDir);
    ASSERT_TRUE(opened.error);
    EXPECT_EQ(opened.error->message, "error opening config file: read " + isDir + ": is a directory");
}

// Holds NewConfig and Load to the same rule about what may be read. Opening a FIFO can wait for a
// writer and /dev/zero has no end, so both must be turned down by their type before an attempt to
// read them through.
TEST_F(ConfigTest, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
    const std::string tooLarge = "read " + path_ + ": file too large (limit 1 MiB)";
    const std::string notRegular = "read " + path_ + ": not a regular file";
    // One setting followed by one comment: 17 characters are in place, and resize adds 1048559
    // times 'x' to reach exactly 1048576 bytes. The padding stays inside the comment, so the text
    // is valid and still yields debug.
    std::string fullSize = "loglevel: debug\n#";
    fullSize.resize(1 << 20, 'x');
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string error;  // after "error opening config file: "; empty: read succeeds
    } cases[] = {
        {"fifo", [&] { ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0); }, notRegular},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path_); }, notRegular},
        {"directory", [&] { fs::create_directory(path_); }, "read " + path_ + ": is a directory"},
        {"sparse, one byte over",
         [&] {
             // Growing the empty file gives 1048577 bytes that read as zeros. The error expected
             // is the one about size, so the limit has to apply before the text is searched for
             // NUL bytes.
             testutil::WriteFile(path_, "");
             fs::resize_file(path_, (1 << 20) + 1);
         },
         tooLarge},
        {"text of exactly the limit", [&] { testutil::WriteFile(path_, fullSize); }, ""},
    };
    fs::create_directories(appDir_);
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The previous case may have left a directory, a FIFO or a link. For a link this removes
        // the link itself and not its target.
        fs::remove_all(path_);
        testutil::WriteFile(path_, "");
        // Load needs a record that already exists, so one is built from an empty file, which then
        // makes room for the case's own object.
        config::Config loader = config::NewConfig(path_).config;
        fs::remove(path_);
        tc.make();
        // symlink_status looks at the link itself, so the comparison below notices a link replaced
        // by a file. is_regular_file follows links, hence the one to /dev/zero gets size 0.
        const auto typeBefore = fs::symlink_status(path_).type();
        const auto sizeBefore = fs::is_regular_file(path_) ? fs::file_size(path_) : 0;

        config::NewConfigResult made;
        util::Result<void> loaded;
        // Both calls run inside the helper because a blocking open of a FIFO would wait for a
        // writer. The results are declared outside so they can be compared afterwards.
        EXPECT_TRUE(testutil::FinishesWithoutAWriter(path_, [&] {
            made = config::NewConfig(path_);
            loaded = loader.Load();
        }));
        // "read" stands for success on both sides, so the same comparison serves the case that
        // must work and those that must fail.
        const std::string expected = tc.error.empty() ? "read" : "error opening config file: " + tc.error;
        EXPECT_EQ(made.error ? made.error->message : "read", expected);
        EXPECT_EQ(loaded ? "read" : loaded.error().message, expected);
        if (tc.error.empty()) {
            EXPECT_EQ(made.config.LogLevel, "debug");
        }
        EXPECT_EQ(fs::symlink_status(path_).type(), typeBefore);
        if (fs::is_regular_file(path_)) {
            EXPECT_EQ(fs::file_size(path_), sizeBefore);
        }
    }
}

// The literals need the `s` suffix: as C strings they would stop at the first NUL, and the last
// case would lose the very byte it is about.
TEST_F(ConfigTest, NulByteMakesTheFileUnreadableAndLeavesItAsItIs) {
    using namespace std::string_literals;
    // yaml-cpp misreads the text around a NUL byte: some of these used to change a value or
    // keep the byte in it without an error.
    const std::pair<std::string, int> cases[] = {
        {"\0loglevel: debug\n"s, 1},  // start
        {"loglevel: deb\0ug\n"s, 1},  // middle: plain, quoted, comment
        {"keyfile: /a\0b\nloglevel: debug\n"s, 1},
        {"loglevel: \"de\0bug\"\n"s, 1},
        {"loglevel: 'de\0bug'\n"s, 1},
        {"loglevel: debug\nupdate: # note\0x\n"s, 2},
        {"loglevel: debug\n\0"s, 2},  // end
    };
    for (const auto& [content, line] : cases) {
        SCOPED_TRACE(testing::PrintToString(content));
        auto [c, error] = loadFrom(content);
        const std::string expected = "error unmarshalling config file: line " + std::to_string(line) + ": NUL byte";
        EXPECT_TRUE(error && error->message.starts_with(expected)) << (error ? error->message : "no error");
        EXPECT_TRUE(error && error->message.ends_with("; file contents: " + content));
        // Some texts hold a complete `loglevel: debug` line before or after the NUL. It must not
        // be applied: one such byte discards the whole file and the defaults stand.
        EXPECT_EQ(c.LogLevel, "");
        EXPECT_EQ(c.Keyfile, in("encrypt/key"));

        auto loaded = c.Load();
        EXPECT_FALSE(loaded.has_value());
        if (!loaded) {
            // An exact comparison: Load ends with the reason, while NewConfig puts the contents
            // after it.
            EXPECT_EQ(loaded.error().message, expected + " in the text");
        }
        EXPECT_EQ(testutil::ReadFile(path_), content);
    }
}

TEST_F(ConfigTest, SaveWritesEveryKeyInOrderAndDropsUnknownOnes) {
    // Neither `unknown` nor `LogLevel` is a key the record has a field for, so both are lost on
    // saving. The result is read with yaml-cpp directly, so an error shared by the project's
    // reader and writer cannot hide.
    auto [c, error] = loadFrom("unknown: 1\nloglevel: debug\nLogLevel: info\n");
    ASSERT_FALSE(error);
    ASSERT_TRUE(c.Save().has_value());

    std::string text = testutil::ReadFile(path_);
    YAML::Node root = YAML::Load(text);
    std::vector<std::string> keys;
    // yaml-cpp walks a mapping in the order of the text, which makes the comparison below a check
    // of the key order too.
    for (auto it = root.begin(); it != root.end(); ++it) keys.push_back(it->first.Scalar());
    EXPECT_EQ(keys, (std::vector<std::string>{"cloudflared", "enable_admin", "connectionlist", "keyfile", "loglevel",
                                              "tagstate", "update", "ugs", "sapgui.path", "saperion.path",
                                              "applications.notifications", "extensions"}));
    std::vector<std::string> nested;
    for (const char* record : {"cloudflared", "update", "ugs"}) {
        for (auto it = root[record].begin(); it != root[record].end(); ++it) nested.push_back(it->first.Scalar());
    }
    EXPECT_EQ(nested, (std::vector<std::string>{"binary", "version", "download_retries", "no_update", "skip", "build",
                                                "channel", "show_on_startup", "filter_untagged", "selected"}));
    // Searching up to the line break pins the whole value: 30 would not match. The key was not in
    // the loaded file, so this also shows that defaults are written out.
    EXPECT_NE(text.find("download_retries: 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("loglevel: debug\n"), std::string::npos) << text;
    EXPECT_NE(text.find("tagstate: \"\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("applications.notifications: true\n"), std::string::npos) << text;
    EXPECT_NE(text.find("selected: []\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("unknown"), std::string::npos) << text;
    EXPECT_EQ(text.find("info"), std::string::npos) << text;
}

TEST_F(ConfigTest, SavedRecordReadsBackTheSame) {
    auto [c, error] = config::NewConfig(path_);
    ASSERT_FALSE(error);
    // Values a careless writer would turn into something else on the way back.
    c.Cloudflared->Binary = "null";
    // Without quotes ~ is YAML's null, which the merge takes as not given, and the default ""
    // would come back.
    c.Cloudflared->Version = "~";
    c.Cloudflared->Retries = 7;
    c.Cloudflared->NoUpdate = true;
    c.EnableAdmin = true;
    c.ConnectionList = "/path with spaces/c.json";
    // Unquoted, the # would start a comment, and the default key path would come back.
    c.Keyfile = "#not a comment";
    c.LogLevel = "true";
    c.TagState = "key: value";
    c.SelfUpdate->Skip = "1.0";
    c.SelfUpdate->Build = "'quoted'";
    c.SelfUpdate->Channel = "next";
    c.UrlGroupSelection->Show = false;
    c.UrlGroupSelection->Filter = false;
    // Unquoted, "- dash" and "[x]" would open nested lists, the line break would be folded and the
    // outer spaces trimmed.
    c.UrlGroupSelection->Selected = {"Grüße", "- dash", "[x]", "line\nbreak", " padded "};
    c.SapGuiPath = "C:\\Program Files\\SAP\\saplogon.exe";
    c.SaperionPath = "&anchor *alias";
    c.EnableNotifications = false;
    ASSERT_TRUE(c.Save().has_value());

    auto [back, backError] = config::NewConfig(path_);
    ASSERT_FALSE(backError) << backError->message;
    EXPECT_EQ(back.Cloudflared->Binary, "null");
    EXPECT_EQ(back.Cloudflared->Version, "~");
    EXPECT_EQ(back.Cloudflared->Retries, 7);
    EXPECT_EQ(back.Cloudflared->NoUpdate, std::optional<bool>(true));
    EXPECT_EQ(back.EnableAdmin, std::optional<bool>(true));
    EXPECT_EQ(back.ConnectionList, c.ConnectionList);
    EXPECT_EQ(back.Keyfile, c.Keyfile);
    EXPECT_EQ(back.LogLevel, "true");
    EXPECT_EQ(back.TagState, c.TagState);
    EXPECT_EQ(back.SelfUpdate->Skip, "1.0");
    EXPECT_EQ(back.SelfUpdate->Build, "'quoted'");
    EXPECT_EQ(back.SelfUpdate->Channel, "next");
    EXPECT_EQ(back.UrlGroupSelection->Show, std::optional<bool>(false));
    EXPECT_EQ(back.UrlGroupSelection->Filter, std::optional<bool>(false));
    EXPECT_EQ(back.UrlGroupSelection->Selected, c.UrlGroupSelection->Selected);
    EXPECT_EQ(back.SapGuiPath, c.SapGuiPath);
    EXPECT_EQ(back.SaperionPath, c.SaperionPath);
    EXPECT_EQ(back.EnableNotifications, std::optional<bool>(false));
}

TEST_F(ConfigTest, SaveKeepsTheFilesModeAndFollowsALink) {
    auto [c, error] = config::NewConfig(path_);
    ASSERT_FALSE(error);
    // 0600 differs from the 0655 the file was created with, so a Save that applied its creation
    // mode would show here.
    ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
    c.LogLevel = "info";
    ASSERT_TRUE(c.Save().has_value());
    EXPECT_EQ(testutil::ModeOf(path_), 0600u);

    // With the file gone there is no mode to keep, and Save falls back to the one for new files.
    fs::remove(path_);
    ASSERT_TRUE(c.Save().has_value());
    EXPECT_EQ(testutil::ModeOf(path_), 0655u);

    fs::rename(path_, appDir_ / "real.yaml");
    // The target is relative and resolves from `appDir_`. Save has to write into real.yaml; a
    // rename onto `path_` itself would turn the link into a plain file.
    fs::create_symlink("real.yaml", path_);
    c.LogLevel = "debug";
    ASSERT_TRUE(c.Save().has_value());
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_NE(testutil::ReadFile(appDir_ / "real.yaml").find("loglevel: debug"), std::string::npos);
}

TEST_F(ConfigTest, FailedSaveLeavesThePreviousFile) {
    auto [c, error] = config::NewConfig(path_);
    ASSERT_FALSE(error);
    ASSERT_TRUE(c.Save().has_value());
    const std::string before = testutil::ReadFile(path_);

    // A save larger than the process may write fails halfway through; the previous file must
    // survive (root ignores permissions, but not this limit).
    c.SapGuiPath = std::string(64 * 1024, 'p');
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // By default SIGXFSZ ends the process when a write crosses the limit. Ignored, it lets the
    // write fail with EFBIG, the error the message below reports.
    auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved;
    // The path alone takes 65536 bytes, so 4096 cannot hold the record. Only the soft limit is
    // lowered, which lets an unprivileged process raise it again.
    lowered.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &lowered);
    auto tooBig = c.Save();
    // Limit and handler go back before the first assertion: a failed ASSERT leaves the test at
    // once, and later tests in the process would inherit both.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    ASSERT_FALSE(tooBig.has_value());
    EXPECT_EQ(tooBig.error().message, "error writing config file: write " + path_ + ": file too large");
    EXPECT_EQ(testutil::ReadFile(path_), before);
    // The one entry is config.yaml: no partly written temporary file may stay behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(appDir_), fs::directory_iterator()), 1);

    // A directory standing where the file belongs is not replaced.
    fs::remove(path_);
    fs::create_directory(path_);
    auto onDir = c.Save();
    ASSERT_FALSE(onDir.has_value());
    EXPECT_TRUE(onDir.error().message.starts_with("error writing config file: ")) << onDir.error().message;
    EXPECT_TRUE(fs::is_directory(path_));
}

// Every start saves the record; on a full disk that save must not fail when the file already
// holds what would be written.
TEST_F(ConfigTest, SavingTheBytesTheFileHoldsWritesNothing) {
    auto [c, error] = config::NewConfig(path_);
    ASSERT_FALSE(error);
    ASSERT_TRUE(c.Save().has_value());
    const std::string before = testutil::ReadFile(path_);
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // Tells a kept file from a replaced one: a new file renamed onto the path has another inode
    // even when its bytes are the same.
    const ino_t inode = st.st_ino;

    util::Result<void> same, changed;
    {
        // The block ends the limit before the checks run, and the results are declared outside to
        // outlive it.
        testutil::FileSizeLimit full(0);  // no byte can be written
        same = c.Save();
        c.LogLevel = "debug";
        // The counterpart to `same`: one changed value forces a write, and its failure proves that
        // the limit was in force.
        changed = c.Save();
    }
    EXPECT_TRUE(same.has_value()) << same.error().message;
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error().message, "error writing config file: write " + path_ + ": file too large");
    EXPECT_EQ(testutil::ReadFile(path_), before);
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode);  // not replaced by a copy

    // A file that differs by a comment alone is written again.
    c.LogLevel = "";
    testutil::WriteFile(path_, before + "# note\n");
    ASSERT_TRUE(c.Save().has_value());
    EXPECT_EQ(testutil::ReadFile(path_), before);
}

TEST_F(ConfigTest, LoadMergesTheFileAgain) {
    auto [c, error] = config::NewConfig(path_);
    ASSERT_FALSE(error);
    // Set in memory and absent from the file written next. Load merges over the record as it
    // stands, not over fresh defaults, so this value has to survive.
    c.LogLevel = "debug";
    testutil::WriteFile(path_, "update:\n  channel: next\n");
    ASSERT_TRUE(c.Load().has_value());
    EXPECT_EQ(c.SelfUpdate->Channel, "next");
    EXPECT_EQ(c.LogLevel, "debug");

    testutil::WriteFile(path_, "update: [\n");
    auto broken = c.Load();
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().message.starts_with("error unmarshalling config file: "));
    // NewConfig appends the contents to this error; Load leaves them out.
    EXPECT_EQ(broken.error().message.find("file contents"), std::string::npos);

    // Load reports a missing file, where NewConfig would create it.
    fs::remove(path_);
    auto missing = c.Load();
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "error opening config file: open " + path_ + ": no such file or directory");
}

TEST(ConfigOverwrite, NeverClearsAndCreatesMissingRecords) {
    config::Config full;
    full.Cloudflared = config::Cloudflared{.Binary = "b", .Version = "v", .Retries = 5, .NoUpdate = true};
    full.EnableAdmin = true;
    full.LogLevel = "warn";
    full.SelfUpdate = config::SelfUpdate{.Skip = "s", .Build = "b", .Channel = "next"};
    full.UrlGroupSelection = config::UrlGroupSelection{.Show = false, .Filter = false, .Selected = {"g"}};
    full.EnableNotifications = false;

    // These records exist but hold nothing, a different case from records that are absent. Neither
    // kind of source may clear a value in `merged`.
    config::Config emptyRecords;
    emptyRecords.Cloudflared.emplace();
    emptyRecords.SelfUpdate.emplace();
    emptyRecords.UrlGroupSelection.emplace();
    config::Config merged = full;
    merged.Overwrite(config::Config{});
    merged.Overwrite(emptyRecords);
    EXPECT_EQ(merged.Cloudflared->Retries, 5);
    EXPECT_EQ(merged.Cloudflared->NoUpdate, std::optional<bool>(true));
    EXPECT_EQ(merged.LogLevel, "warn");
    EXPECT_EQ(merged.SelfUpdate->Channel, "next");
    EXPECT_EQ(merged.UrlGroupSelection->Selected, std::vector<std::string>{"g"});
    EXPECT_EQ(merged.EnableNotifications, std::optional<bool>(false));

    // A record without nested records takes them over instead of failing.
    config::Config bare;
    bare.Overwrite(full);
    ASSERT_TRUE(bare.Cloudflared && bare.SelfUpdate && bare.UrlGroupSelection);
    EXPECT_EQ(bare.Cloudflared->Binary, "b");
    // An explicit false has to be carried over as a value and not dropped as empty.
    EXPECT_EQ(bare.UrlGroupSelection->Show, std::optional<bool>(false));
    // With no value stored the getter answers true, in line with the default.
    EXPECT_TRUE(config::Config{}.GetEnableNotifications());
}

TEST(ConfigDefaults, EmptyDirectoryFallsBackToTheUsersConfigDirectory) {
    // The expected directory depends on the user running the tests, so it is asked for and not
    // spelled out.
    auto configDir = xos::Config();
    ASSERT_TRUE(configDir.has_value());
    auto defaults = config::generateDefaults("");
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(defaults->ConnectionList, *configDir + "/connections.json");
    EXPECT_EQ(defaults->Keyfile, *configDir + "/encrypt/key");
    EXPECT_EQ(*config::GetConfigDir(), *configDir);
}

}  // namespace
