// "Export…" and "Import…" of the Advanced options, headless over the real widgets, with real
// list files: the path typed into the entry dialog (PATH holds no zenity), and once answered
// by a stand-in zenity run as a child process whose answer comes back through RunOnMain.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "connections/connection.h"
#include "support/testutil.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"
#include "tunnel/thread_room.h"
#include "ui/main_window.h"
#include "ui/options_window.h"

namespace ui {
namespace {

using toolkit::testing::Driver;

// Plays both exchanges from the first tap to the outcome: the list in memory, the files on disk,
// the notifications sent and any error dialog. A Fixture gives a test its own sandbox, settings,
// list and drawn options view, and Choose takes the entry dialog through one whole round. Tests
// that need zenity write a script into the sandbox's bin folder, the one folder on PATH, before
// tapping the button. They then tap directly instead of going through Choose, which expects an
// entry dialog right after the tap.
connections::ConnectionPtr destination(std::string name, std::string url, std::vector<std::string> tags = {}) {
    auto connection = std::make_shared<connections::Connection>();
    connection->Name = std::move(name);
    connection->ZTNAUrl = std::move(url);
    connection->Tags = std::move(tags);
    return connection;
}

// (name, url) of every destination of the list.
std::set<std::pair<std::string, std::string>> namesAndUrls(const connections::ConnectionList& list) {
    // A set leaves out the ids and the order of the list, so lists filled in different ways
    // compare equal. Two destinations with the same name and URL would collapse into one, so tests
    // about duplicates look at Connections.size() instead.
    std::set<std::pair<std::string, std::string>> shown;
    for (const auto& [id, connection] : list.Connections) shown.emplace(connection->Name, connection->ZTNAUrl);
    return shown;
}

// dir stands first because xdg and path read it in their initialisers, and members are built in
// the order of their declaration. It is also destroyed last, after everything that points into it.
struct Fixture {
    testutil::TempDir dir;
    // Keeps any write of the settings in the sandbox; a PATH without zenity unless a test puts one.
    testutil::ScopedEnv xdg{"XDG_CONFIG_HOME", dir.str()};
    // The bin folder does not exist yet when this is set; the constructor creates it. With nothing
    // else on PATH, the scripts written by the tests have to name /bin/sh and /bin/sleep in full.
    testutil::ScopedEnv path{"PATH", (dir / "bin").string()};
    std::shared_ptr<config::Config> settings = std::make_shared<config::Config>();
    toolkit::ContainerPtr container = toolkit::NewStack();
    Driver driver{{800, 900}};
    data::ApplicationOptions app;

    Fixture() {
        std::filesystem::create_directories(dir / "bin");
        resetMainTables();
        settings->dir = dir.str() + "/";
        settings->file = "config.yaml";
        // No file is there at first. A successful import writes the merged list to this path,
        // which is where the tests read it back.
        settings->ConnectionList = dir.str() + "/connections.json";
        // Has to be filled before setOptionsWindow receives it. The list is held by a shared
        // pointer, so what the tests add through app.List later is seen by the view as well.
        app = {driver.Window(), container, std::make_shared<connections::ConnectionList>(),
               nullptr,         settings,  std::make_shared<xlog::Logger>()};
        driver.SetContent(container);
        setOptionsWindow(app);
        driver.Frame(2);
    }

    const std::vector<toolkit::Notification>& Sent() const { return driver.App()->SentNotifications(); }

    // Taps `button`, types `file` into the dialog it opens and confirms with `confirm` (or
    // cancels when `confirm` is null).
    void Choose(const char* button, const char* title, const std::string& file, const char* confirm) {
        // A failed ASSERT returns from Choose only: the test is marked as failed, but the caller
        // goes on with its own checks after the call.
        ASSERT_TRUE(driver.Tap(button, "button"));
        ASSERT_EQ(driver.Window()->Dialogs().size(), 1u);
        // A copy of the pointer, so the dialog can still be asked whether it is visible after the
        // window has let go of it.
        const toolkit::DialogPtr dialog = driver.Window()->Dialogs()[0];
        EXPECT_EQ(dialog->Title(), title);
        ASSERT_TRUE(driver.SetEntry(0, file));
        ASSERT_TRUE(driver.Tap(confirm ? confirm : "Cancel", "button"));
        driver.Frame(2);
        // Holds for a failed exchange too: the entry dialog closes, and the failure gets a dialog
        // of its own, titled "Error".
        EXPECT_FALSE(dialog->Visible());
    }
    void Export(const std::string& file) { Choose("Export…", "Export Destinations", file, "Export"); }
    void Import(const std::string& file) { Choose("Import…", "Import Destinations", file, "Import"); }

    // Looks at visible dialogs only, so one that was closed but is still in the window's list does
    // not count as an error.
    bool ErrorShown() const {
        for (const auto& dialog : driver.Window()->Dialogs())
            if (dialog->Visible() && dialog->Title() == "Error") return true;
        return false;
    }
};

TEST(OptionsExchangeTest, ExportThenImportIntoASecondListGivesTheSameDestinations) {
    Fixture from;
    for (auto& connection : {destination("alpha", "alpha.example.test", {"team/a"}),
                             destination("beta", "beta.example.test"), destination("gamma", "gamma.example.test")})
        ASSERT_TRUE(from.app.List->AppendNew(connection));
    auto preset = destination("preset", "preset.example.test");
    // Put straight into the map under a fixed key. The list now holds four destinations, yet the
    // notification has to say 3: a Temp one is neither written nor counted.
    preset->Temp = true;
    from.app.List->Connections["preset"] = preset;

    const std::string file = (from.dir / "moved.json").string();
    from.Export(file);
    ASSERT_FALSE(from.ErrorShown());
    // The mask leaves the nine permission bits; 0600 means that only the owner may read or write
    // the exported list.
    EXPECT_EQ(testutil::ModeOf(file) & 0777, 0600u);
    ASSERT_EQ(from.Sent().size(), 1u);
    EXPECT_EQ(from.Sent()[0].Title, "Exported 3 destinations");
    EXPECT_EQ(from.Sent()[0].Content, "moved.json");

    // Built while the first fixture is still alive, which keeps its folder and so the exported
    // file in place. Its environment variables lie over those of the first and go before them, as
    // locals are destroyed in reverse order.
    Fixture to;
    ASSERT_TRUE(to.app.List->AppendNew(destination("own", "own.example.test")));
    to.Import(file);
    ASSERT_FALSE(to.ErrorShown());
    ASSERT_EQ(to.Sent().size(), 1u);
    EXPECT_EQ(to.Sent()[0].Title, "Imported 3 destinations, skipped 0");
    EXPECT_EQ(to.Sent()[0].Content, "moved.json");
    // An import adds to the list and does not replace it: three from the file and "own" make four.
    const std::set<std::pair<std::string, std::string>> expected = {{"alpha", "alpha.example.test"},
                                                                    {"beta", "beta.example.test"},
                                                                    {"gamma", "gamma.example.test"},
                                                                    {"own", "own.example.test"}};
    EXPECT_EQ(namesAndUrls(*to.app.List), expected);
    // The test never saves the list itself, so finding the four in the file shows that the import
    // did.
    auto saved = connections::NewList(to.settings->ConnectionList);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(namesAndUrls(*saved), expected);
    for (const auto& [id, connection] : saved->Connections)
        if (connection->Name == "alpha") {
            // namesAndUrls does not carry tags, so they are compared here, for the one destination
            // that has any.
            EXPECT_EQ(connection->Tags, std::vector<std::string>{"team/a"});
        }
}

// Tells the outcomes apart by what matches: an entry with the name and URL of a listed one is
// skipped, while a listed URL under another name is refused. The refused count appears in the
// title only when there is one, and the noun is singular for exactly 1.
TEST(OptionsExchangeTest, ImportCountsWhatItSkipsAndRefuses) {
    // The list holds "kept" (kept.example.test) before each import.
    const std::string kept = R"("kept":{"name":"kept","ztnaurl":"kept.example.test"})";
    struct Case {
        const char* name;
        std::string entries;  // the members of the file's object
        const char* notified;
        // Size of the list after the import with "kept" included, so 1 plus the number imported.
        size_t listed;
    };
    // Entries are also compared with those taken from the same file. In the second case "a" goes
    // in and "b" then equals it: imported 1, skipped 1, and the list grows from 1 to 2.
    const std::vector<Case> cases = {
        {"one already there", kept + R"(,"n":{"name":"new","ztnaurl":"new.example.test"})",
         "Imported 1 destination, skipped 1", 2},
        {"the same twice in the file",
         R"("a":{"name":"new","ztnaurl":"new.example.test"},"b":{"name":"new","ztnaurl":"new.example.test"})",
         "Imported 1 destination, skipped 1", 2},
        {"another destination has its address", R"("x":{"name":"other","ztnaurl":"kept.example.test"})",
         "Imported 0 destinations, skipped 0, refused 1", 1},
        {"nothing in it", "", "Imported 0 destinations, skipped 0", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_TRUE(f.app.List->AppendNew(destination("kept", "kept.example.test")));
        const auto file = f.dir / "in.json";
        // The braces are added here, so the case without entries becomes "{}". That is a valid
        // empty list: it gives a notification with zeros, not an error.
        testutil::WriteFile(file, "{" + c.entries + "}");
        f.Import(file.string());
        ASSERT_FALSE(f.ErrorShown());
        ASSERT_EQ(f.Sent().size(), 1u);
        EXPECT_EQ(f.Sent()[0].Title, c.notified);
        EXPECT_EQ(f.app.List->Connections.size(), c.listed);
    }
}

// Checks four places for each failure: the list in memory, the saved list, the exchanged file and
// the notifications. The list is saved beforehand so that there are bytes to compare with
// afterwards.
TEST(OptionsExchangeTest, AFailureIsShownAndLoggedAndChangesNothing) {
    struct Case {
        const char* name;
        const char* button;
        const char* file;  // under the sandbox
        // Null means that the file is not created, and then it must still be absent at the end.
        const char* content;
        const char* logged;
    };
    // The second case is well-formed JSON, so it gets past the parser and fails on the missing
    // field. The last one shows that an export does not create the folders of its path.
    const std::vector<Case> cases = {
        {"malformed", "Import", "in.json", R"({"a":{"name":)", "error importing "},
        {"without ztnaurl", "Import", "in.json", R"({"a":{"name":"a"}})", "has no ztnaurl"},
        {"missing", "Import", "absent.json", nullptr, "error importing "},
        {"into a missing folder", "Export", "no/such/out.json", nullptr, "error exporting to "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_TRUE(f.app.List->AppendNew(destination("kept", "kept.example.test")));
        ASSERT_TRUE(f.app.List->Save(f.settings->ConnectionList));
        const std::string listBefore = testutil::ReadFile(f.settings->ConnectionList);
        const auto file = f.dir / c.file;
        if (c.content) testutil::WriteFile(file, c.content);

        // Captures only what the choice itself writes. The capture is ended even when a step in
        // Choose fails, because such a failure returns from Choose and not from this test.
        testing::internal::CaptureStderr();
        // The temporary string lives until the whole call has ended, so the pointer from c_str()
        // stays valid while Choose runs.
        f.Choose((std::string(c.button) + "…").c_str(),
                 std::string(c.button) == "Export" ? "Export Destinations" : "Import Destinations", file.string(),
                 c.button);
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
        EXPECT_NE(logged.find("\"level\":\"error\""), std::string::npos) << logged;
        EXPECT_TRUE(f.ErrorShown());
        EXPECT_TRUE(f.Sent().empty());
        EXPECT_EQ(namesAndUrls(*f.app.List),
                  (std::set<std::pair<std::string, std::string>>{{"kept", "kept.example.test"}}));
        EXPECT_EQ(testutil::ReadFile(f.settings->ConnectionList), listBefore);
        if (c.content) {
            EXPECT_EQ(testutil::ReadFile(file), c.content);
        } else {
            EXPECT_FALSE(std::filesystem::exists(file));
        }
    }
}

// A path is typed before cancelling, so an export that ignored the cancel would leave a file to
// find.
TEST(OptionsExchangeTest, CancelChangesNothing) {
    Fixture f;
    const auto file = f.dir / "out.json";
    f.Choose("Export…", "Export Destinations", file.string(), nullptr);
    f.driver.Frame(2);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(f.Sent().empty());
}

TEST(OptionsExchangeTest, ZenityOnPathChoosesTheFileWithoutHoldingTheFrames) {
    Fixture f;
    f.app.List->AppendNew(destination("alpha", "alpha.example.test"));
    const auto out = f.dir / "chosen.json";
    const auto args = f.dir / "args";
    const auto go = f.dir / "go";
    // Answers once the test says so (or after ten seconds, so a chooser that held the interface
    // thread shows as an early answer instead of a hang).
    const auto script = f.dir / "bin" / "zenity";
    // The script and the test talk through files: args tells that zenity has started and with
    // what, go lets it answer, and out is the path it prints. The loop makes at most 1000 waits of
    // 0.01 s, hence the ten seconds.
    testutil::WriteFile(script,
                        "#!/bin/sh\n"
                        "for a in \"$@\"; do echo \"$a\"; done > '" +
                            args.string() + "'\n" +
                            "n=0\n"
                            "while [ ! -e '" +
                            go.string() +
                            "' ] && [ $n -lt 1000 ]; do\n"
                            "    /bin/sleep 0.01; n=$((n + 1))\n"
                            "done\n"
                            "echo '" +
                            out.string() + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);

    ASSERT_TRUE(f.driver.Tap("Export…", "button"));
    // The shell creates args when it opens the redirection, perhaps before the lines are in it. So
    // only its existence is used here, and its content is compared at the end, after the answer.
    ASSERT_TRUE(testutil::WaitFor([&] { return std::filesystem::exists(args); }));
    f.driver.Frame(3);
    EXPECT_TRUE(f.driver.Window()->Dialogs().empty());
    EXPECT_TRUE(f.Sent().empty());

    testutil::WriteFile(go, "");
    // Frames are drawn inside the wait because the answer is handed to the interface thread;
    // waiting without them would leave it undelivered.
    ASSERT_TRUE(testutil::WaitFor([&] {
        f.driver.Frame();
        return !f.Sent().empty();
    }));
    EXPECT_EQ(f.Sent()[0].Title, "Exported 1 destination");
    EXPECT_EQ(f.Sent()[0].Content, "chosen.json");
    EXPECT_NE(testutil::ReadFile(out).find("alpha.example.test"), std::string::npos);
    EXPECT_EQ(testutil::ReadFile(args), "--file-selection\n--title=Export Destinations\n--save\n--confirm-overwrite\n");
}

// Where no thread can watch zenity, the client neither ends nor waits on it: zenity is ended and
// the path entry dialog asks instead.
TEST(OptionsExchangeTest, NoThreadToWatchZenityEndsItAndAsksWithTheEntryDialog) {
    if (!ZTNA_ADDRESS_SPACE_LIMITS_WORK) GTEST_SKIP() << "address-space limits do not work under sanitizers";
    Fixture f;
    const auto script = f.dir / "bin" / "zenity";
    // exec puts sleep in the place of the shell, so zenity is a single process and ending it
    // leaves no sleep behind. It prints nothing, so the entry dialog cannot stem from an answer.
    testutil::WriteFile(script, "#!/bin/sh\nexec /bin/sleep 30\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const auto output = f.dir / "output";

    // One thread for the child's waiter, none for the watcher.
    const int code = threadroom::WithRoomForThreads(1, [&] {
        // The default logger's lines, to tell this path from a zenity that did not start.
        const int captured = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The number returned tells which step failed: 1 the redirection, 2 the button, 3 the
        // entry dialog, 4 a child still there. 0 means that all went well.
        if (captured < 0 || ::dup2(captured, STDOUT_FILENO) < 0 || ::dup2(captured, STDERR_FILENO) < 0) return 1;
        if (!f.driver.Tap("Export…", "button")) return 2;
        f.driver.Frame(2);
        const auto& dialogs = f.driver.Window()->Dialogs();
        if (dialogs.size() != 1 || dialogs[0]->Title() != "Export Destinations") return 3;
        // Killed and reaped: this process has no child left.
        const std::string children = "/proc/self/task/" + std::to_string(::getpid()) + "/children";
        // A killed child stays listed until it has been waited for, so an empty list proves both.
        // It is polled because that can take a moment.
        return testutil::WaitFor([&] { return testutil::ReadFile(children).empty(); }) ? 0 : 4;
    });
    EXPECT_EQ(code, 0);
    EXPECT_NE(testutil::ReadFile(output).find("error choosing a file: no thread to watch zenity: "), std::string::npos)
        << testutil::ReadFile(output);
}

}  // namespace
}  // namespace ui
