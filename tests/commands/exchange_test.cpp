// Export and import of destinations: the list functions and the commands over real files in
// scratch application directories (never the developer's own).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "commands/commands.h"
#include "config/initialize.h"
#include "connections/exchange.h"
#include "connections/list_json.h"
#include "support/testutil.h"
#include "util/xos/instance.h"

namespace {

namespace fs = std::filesystem;
using connections::Connection;
using connections::ConnectionPtr;

// Builds a destination whose URL is derived from its name, so "abc" gets "abc-rdp.orvane.example".
// Two destinations made here share a URL only when they share a name.
ConnectionPtr destination(const std::string& name, std::vector<std::string> tags = {}) {
    auto c = std::make_shared<Connection>();
    c->Name = name;
    c->AppType = "rdp";
    c->ZTNAUrl = name + "-rdp.orvane.example";
    c->FindAvailableAddress = true;
    c->Tags = std::move(tags);
    return c;
}

// The names of the destinations in a list file's text.
std::set<std::string> namesIn(const std::string& text) {
    // A set drops repeats, so callers that care how many destinations there are must check the
    // size of the list as well. An entry without a name shows up as an empty string. Text that is
    // not JSON makes the parser throw, which fails the test.
    std::set<std::string> names;
    const auto list = nlohmann::json::parse(text);
    for (const auto& [id, value] : list.items()) names.insert(value.value("name", ""));
    return names;
}

// Every stored field but the passwords, of each destination, as the file writes it.
std::multiset<std::string> storedWithoutPasswords(const connections::ConnectionList& list) {
    // Identifiers are left out of the result, so lists that hold the same destinations under
    // different identifiers compare equal. A multiset keeps repeats, so two equal destinations do
    // not pass for one.
    std::multiset<std::string> forms;
    for (const auto& [id, c] : list.Connections) {
        // The list holds pointers, so clearing the passwords on a copy keeps the list under test
        // as it was.
        Connection copy = *c;
        copy.RDP.Password.clear();
        copy.Bastion.Password.clear();
        forms.insert(*connections::encodeConnections({{"", &copy}}, nullptr));
    }
    return forms;
}

// Puts one destination in the list for each reason to be kept or dropped, then exports it under
// several tags and compares names.
TEST(ExportList, ByTagOrWholeWithoutPresetsGroupDestinationsOrPasswords) {
    connections::ConnectionList list;
    ASSERT_TRUE(list.AppendNew(destination("abc", {"A/B/C"})));
    ASSERT_TRUE(list.AppendNew(destination("abc2", {"A/BC"})));
    auto two = destination("xab", {"X", "A/B"});
    // This one carries both passwords next to fields that must survive, so the checks on tag X can
    // tell what was dropped from what was kept.
    two->RDP = {"ann", "secret-rdp"};
    two->Bastion = {"bob", "secret-bastion", "jump"};
    two->Hidden = true;
    ASSERT_TRUE(list.AppendNew(two));
    ASSERT_TRUE(list.AppendNew(destination("untagged")));
    // The preset and the group destination carry a tag that a listed case asks for. Their absence
    // there can therefore only come from Temp and UGS.
    auto preset = destination("preset", {"A/B"});
    preset->Temp = true;
    ASSERT_TRUE(list.AppendNew(preset));
    auto group = destination("group", {"A/B"});
    group->UGS = true;
    ASSERT_TRUE(list.AppendNew(group));
    // Runtime state is not stored.
    two->IP = "127.0.0.9";
    two->Port = "4444";

    struct Case {
        std::string tag;
        std::set<std::string> names;
    };
    // A tag selects itself and whatever lies below it, by whole segments from the start and with
    // case respected. "A/B" takes "A/B/C" and "A/B" but not "A/BC", while "B" takes nothing
    // because it is only a later segment. The empty tag takes untagged destinations too.
    const Case cases[] = {
        {"", {"abc", "abc2", "xab", "untagged"}},
        {"A", {"abc", "abc2", "xab"}},
        {"A/B", {"abc", "xab"}},
        {"A/B/C", {"abc"}},
        {"a/B", {}},
        {"B", {}},
    };
    for (const auto& c : cases) {
        auto text = connections::ExportList(list, c.tag);
        ASSERT_TRUE(text.has_value()) << c.tag;
        EXPECT_EQ(namesIn(*text), c.names) << c.tag;
        // Both passwords begin with "secret", so one search covers the remote desktop and the
        // bastion password.
        EXPECT_EQ(text->find("secret"), std::string::npos) << c.tag;
        EXPECT_EQ(text->find("4444"), std::string::npos) << c.tag;
    }
    // The other members stay: a user name, the bastion's destinations, hidden.
    auto whole = nlohmann::json::parse(*connections::ExportList(list, "X"));
    // Only "xab" has tag X, so the first entry must be it. The size is asserted first because
    // begin() on an empty list could not be dereferenced.
    ASSERT_EQ(whole.size(), 1u);
    // Whole objects are compared, so even an empty password member left in the export would fail
    // here.
    EXPECT_EQ(whole.begin().value()["rdp"], nlohmann::json({{"username", "ann"}}));
    EXPECT_EQ(whole.begin().value()["bastion"], nlohmann::json({{"username", "bob"}, {"bastion", "jump"}}));
    EXPECT_EQ(whole.begin().value()["hidden"], true);
}

TEST(ImportList, EqualDestinationsAreSkippedAndATakenUrlIsRefused) {
    connections::ConnectionList list;
    auto stored = destination("one", {"T"});
    // The incoming text has the same user name but no password. This shows both that a missing
    // password does not make a destination different and that the stored one survives the import.
    stored->RDP = {"ann", "kept-password"};
    ASSERT_TRUE(list.AppendNew(stored));
    // Taken while the list has a single entry, so that the stored destination can be told from the
    // added one later.
    const std::string storedId = list.Connections.begin()->first;

    // Equal but for the password it lacks; a different destination on the taken URL; a new one,
    // and that again (equal to the first added).
    const std::string url = stored->ZTNAUrl;
    // The members shared by the entries below, without outer braces so that they can be spliced in
    // after the name, URL and tags.
    const std::string common =
        R"("apptype":"rdp","find_available_address":true,"rdp":{},"ssh":{},"bastion":{},"sapgui":{})";
    std::string first = common;
    // The 8 is the length of the text "rdp":{} with its quotes. Putting the user name there makes
    // entry 1 match the stored destination in all but the password.
    first.replace(first.find(R"("rdp":{})"), 8, R"("rdp":{"username":"ann"})");
    const std::string text = "{" + std::string(R"("1":{"name":"one","ztnaurl":")") + url + R"(","tags":["T"],)" +
                             first + "}," + R"("2":{"name":"other","ztnaurl":")" + url + R"(",)" + common + "}," +
                             R"("3":{"name":"new","ztnaurl":"new.example","tags":["T/U"],)" + common + "}," +
                             R"("4":{"name":"new","ztnaurl":"new.example","tags":["T/U"],)" + common + "}," +
                             // Another destination on the URL this import just added.
                             R"("5":{"name":"newer","ztnaurl":"new.example",)" + common + "}}";
    auto counts = connections::ImportList(list, text);
    ASSERT_TRUE(counts.has_value()) << counts.error().message;
    // Of the five entries, 3 is added, 1 and 4 are skipped as equal, and 2 and 5 are refused for
    // their URL. Entry 5 has to come after the addition, or "newer" would take the URL instead.
    EXPECT_EQ(counts->added, 1);
    EXPECT_EQ(counts->skipped, 2);
    // Refusals do not fail the import. They are reported as messages in the order of the entries,
    // and the size must hold before they are indexed.
    ASSERT_EQ(counts->refused.size(), 2u);
    EXPECT_EQ(counts->refused[0], "duplicate ZTNAUrl found: " + stored->ZTNAUrl);
    EXPECT_EQ(counts->refused[1], "duplicate ZTNAUrl found: new.example");
    ASSERT_EQ(list.Connections.size(), 2u);
    EXPECT_EQ(list.Connections.at(storedId)->RDP.Password, "kept-password");
    // The added destination is found by exclusion, so the test need not know which identifier it
    // got.
    for (const auto& [id, c] : list.Connections) {
        if (id != storedId) {
            EXPECT_EQ(c->Name, "new");
        }
    }

    // The same file again adds nothing.
    auto again = connections::ImportList(list, text);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->added, 0);
    // Entries 1, 3 and 4 now all equal a stored destination, which makes three skips where the
    // first import had two.
    EXPECT_EQ(again->skipped, 3);
    EXPECT_EQ(list.Connections.size(), 2u);
}

// A list whose file could not be read at start is empty and never saved: exporting it would
// write an empty file as if it were the user's destinations, importing would add destinations
// that are lost at exit.
TEST(ExchangeList, AListThatWasNotReadNeitherExportsNorImports) {
    connections::ConnectionList list;
    // The list is otherwise an ordinary empty one, so this flag alone must cause both errors.
    list.Loaded = false;
    auto exported = connections::ExportList(list, "");
    ASSERT_FALSE(exported.has_value());
    EXPECT_NE(exported.error().message.find("could not be read"), std::string::npos);
    auto imported = connections::ImportList(list, R"({"1":{"name":"new","ztnaurl":"new.example"}})");
    ASSERT_FALSE(imported.has_value());
    EXPECT_TRUE(list.Connections.empty());
}

// Each user is a subdirectory of one scratch directory. makeUser writes a list through the library
// and listOf reads it back, both using encrypt/key and connections.json below the user's
// directory, so the two must agree on these paths.
class ExchangeCommandTest : public ::testing::Test {
protected:
    // A user's application directory with settings defaults, a key and a list of `destinations`.
    std::string makeUser(const std::string& name, const std::vector<ConnectionPtr>& destinations) {
        const std::string appDir = (tmp_ / name).string();
        fs::create_directories(appDir);
        connections::ConnectionList list;
        // The key path has to be set and the key file verified before Save, which seals the
        // passwords. listOf opens the list with the same file.
        list.KeyFile = appDir + "/encrypt/key";
        // EXPECT is used in these helpers because the ASSERT macros return without a value and so
        // do not compile in a function that returns one.
        EXPECT_TRUE(config::verifyEncryptFile(list.KeyFile, xlog::Logger()).has_value());
        for (const auto& d : destinations) EXPECT_TRUE(list.AppendNew(d).has_value());
        EXPECT_TRUE(list.Save(appDir + "/connections.json").has_value());
        return appDir;
    }

    // On a read error this records a failure and returns an empty list, so the calling test runs
    // on to its own checks.
    static connections::ConnectionList listOf(const std::string& appDir) {
        auto list = connections::NewList(appDir + "/connections.json", appDir + "/encrypt/key", xlog::Logger());
        EXPECT_TRUE(list.has_value()) << (list ? "" : list.error().message);
        return list ? std::move(*list) : connections::ConnectionList{};
    }

    testutil::TempDir tmp_;
};

// Exports one tag from a source user, imports the file for a user with no directory yet, and
// compares the two lists field by field apart from passwords and identifiers.
TEST_F(ExchangeCommandTest, ExportThenImportIntoAFreshUserGivesTheSameDestinationsWithoutPasswords) {
    auto withPassword = destination("rdp-host", {"Ops/EU"});
    withPassword->RDP = {"ann", "s3cret"};
    auto sap = destination("sap-host", {"Ops/SAP"});
    sap->AppType = "sapgui";
    // These fields differ from what the other destinations here use, so a field lost on the way
    // through the file shows up in the final comparison.
    sap->FindAvailableAddress = false;
    sap->ManualIP = "127.0.0.2";
    sap->ManualPort = "3210";
    sap->SapGui = {"10", "32", "p:CN=SAP"};
    sap->OnStartup = true;
    const std::string source = makeUser("source", {withPassword, sap, destination("lab", {"Lab"})});
    // Proves that the source really holds a sealed password. Without this, its absence from the
    // export would show nothing.
    ASSERT_NE(testutil::ReadFile(source + "/connections.json").find("sealed:v1:"), std::string::npos);

    const std::string file = (tmp_ / "ops.json").string();
    ASSERT_TRUE(commands::exportWithContext(source, "Ops", file).has_value());
    // Searches for the member's name rather than its value, so a sealed or empty password would be
    // caught too.
    EXPECT_EQ(testutil::ReadFile(file).find("password"), std::string::npos);
    EXPECT_EQ(namesIn(testutil::ReadFile(file)), (std::set<std::string>{"rdp-host", "sap-host"}));

    const std::string fresh = (tmp_ / "fresh/.config/orvanezt").string();  // nothing of it exists yet
    auto imported = commands::importWithContext(fresh, file);
    ASSERT_TRUE(imported.has_value()) << imported.error().message;
    EXPECT_EQ(imported->added, 2);
    EXPECT_EQ(imported->skipped, 0);

    auto sourceList = listOf(source);
    auto freshList = listOf(fresh);
    ASSERT_EQ(freshList.Connections.size(), 2u);
    for (const auto& [id, c] : freshList.Connections) {
        EXPECT_FALSE(sourceList.Connections.contains(id)) << "identifiers are new";
        EXPECT_TRUE(c->RDP.Password.empty());
    }
    // "lab" was outside the exported tag. It is removed from the list in memory, not from the
    // file, and this must precede the comparison or three destinations would be set against two.
    std::erase_if(sourceList.Connections, [](const auto& entry) { return entry.second->Name == "lab"; });
    EXPECT_EQ(storedWithoutPasswords(freshList), storedWithoutPasswords(sourceList));

    // Importing the same file again skips both and leaves the list file as it was.
    const std::string before = testutil::ReadFile(fresh + "/connections.json");
    auto again = commands::importWithContext(fresh, file);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->added, 0);
    EXPECT_EQ(again->skipped, 2);
    EXPECT_EQ(testutil::ReadFile(fresh + "/connections.json"), before);
}

// Feeds one user a series of unusable files and checks after each that the error names the file
// and that the stored list is byte for byte the same.
TEST_F(ExchangeCommandTest, AFileThatIsNoDestinationListChangesNothing) {
    const std::string user = makeUser("user", {destination("kept")});
    const std::string before = testutil::ReadFile(user + "/connections.json");
    struct Case {
        const char* what;
        std::string content;
        std::string message;  // part of the error after the file name
    };
    // The cases fail at different depths: the text does not parse, the top level is no object, a
    // field has the wrong type, or an object has no URL. The last is well-formed JSON that must
    // still not be taken for a list.
    const Case cases[] = {
        {"not JSON", "name: x\n", "parse error"},
        {"truncated", R"({"a":{"name":"x","ztnaurl":"x.example")", "parse error"},
        {"an array", R"([{"name":"x"}])", "cannot unmarshal array"},
        {"a value of the wrong type", R"({"a":{"name":1,"ztnaurl":"x.example"}})",
         R"(cannot unmarshal number into field "name")"},
        {"not a destination", R"({"groups":{"selected":["a"]}})", "destination groups has no ztnaurl"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        const std::string file = (tmp_ / "in.json").string();
        testutil::WriteFile(file, c.content);
        auto imported = commands::importWithContext(user, file);
        ASSERT_FALSE(imported.has_value()) << c.what;
        EXPECT_TRUE(imported.error().message.starts_with("error importing " + file + ": ")) << imported.error().message;
        EXPECT_NE(imported.error().message.find(c.message), std::string::npos)
            << c.what << ": " << imported.error().message;
        EXPECT_EQ(testutil::ReadFile(user + "/connections.json"), before) << c.what;
    }
    auto missing = commands::importWithContext(user, (tmp_ / "missing.json").string());
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().message.find("missing.json"), std::string::npos);
}

// Tries the same import twice, with the lock held and then released, so the lock is the only
// difference between refusal and success.
TEST_F(ExchangeCommandTest, ImportIsRefusedWhileAClientRunsForTheUser) {
    const std::string user = makeUser("user", {});
    const std::string file = (tmp_ / "in.json").string();
    {
        connections::ConnectionList incoming;
        ASSERT_TRUE(incoming.AppendNew(destination("new")));
        testutil::WriteFile(file, *connections::ExportList(incoming, ""));
    }
    // Another process holds the lock, as a running client does.
    int ready[2];
    // The pipe makes the parent wait until the child has tried to take the lock. Without it the
    // import could run first and succeed.
    ASSERT_EQ(pipe(ready), 0);
    pid_t client = fork();
    if (client == 0) {
        auto lock = xos::LockInstance(user);
        (void)!write(ready[1], lock && *lock ? "y" : "n", 1);
        // Keeps the process, and with it the lock, alive until the parent kills it.
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    auto refused = commands::importWithContext(user, file);
    // The child is ended before the result is checked, because a failing ASSERT leaves the test at
    // once.
    kill(client, SIGKILL);
    // Waiting makes sure the process is gone, and its lock with it, before the second import.
    waitpid(client, nullptr, 0);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "error importing " + file + ": " + commands::kClientRunning);
    // An empty list is stored as "{}", so the refused import wrote nothing.
    EXPECT_EQ(testutil::ReadFile(user + "/connections.json"), "{}");

    auto imported = commands::importWithContext(user, file);
    ASSERT_TRUE(imported.has_value()) << imported.error().message;
    EXPECT_EQ(imported->added, 1);
}

// The commands of the real executable, run as a throwaway user whose configuration directory
// (from the passwd entry) is fresh. Needs root to make the user; skipped otherwise.
class ExchangeExecutableTest : public ::testing::Test {
protected:
    // The status stays -1 for a program that did not exit normally, which no exit code can equal.
    struct Run {
        int status = -1;
        std::string out, err;
    };

    // Skipping leaves user_ empty, and TearDown, which still runs, then has no user to delete.
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to create a throwaway user";
        // The process identifier keeps test processes that run side by side from using the same
        // name.
        user_ = "ztnaexch" + std::to_string(getpid());
        home_ = tmp_ / "home";
        fs::create_directories(home_);
        // The throwaway user has to pass through the scratch directory to reach its home.
        fs::permissions(tmp_.path(), fs::perms(0755));
        // With -M useradd does not create the home directory. It was made above by root and is
        // handed over by chown below.
        ASSERT_EQ(std::system(("useradd -M -d " + home_.string() + " -s /bin/false " + user_).c_str()), 0);
        const passwd* entry = getpwnam(user_.c_str());
        ASSERT_NE(entry, nullptr);
        uid_ = entry->pw_uid;
        gid_ = entry->pw_gid;
        ASSERT_EQ(chown(home_.c_str(), uid_, gid_), 0);
    }
    void TearDown() override {
        if (!user_.empty()) (void)std::system(("userdel " + user_ + " 2>/dev/null").c_str());
    }

    // Forks, drops to the throwaway user and executes the program, then returns its exit status
    // and captured output.
    Run run(const std::vector<std::string>& args) {
        const fs::path out = tmp_ / "out", err = tmp_ / "err";
        pid_t pid = fork();
        if (pid == 0) {
            // The output files are opened while the child is still root, since the scratch
            // directory belongs to root and the user could not create them there.
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(e, 2);
            // The groups go first and the user last, because after setuid the process may no
            // longer change its groups. Exit code 126 marks a failure here and 127 a failed
            // execve.
            if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0 || chdir(home_.c_str()) != 0)
                _exit(126);
            std::vector<std::string> argv = {ZTNA_EXE};
            argv.insert(argv.end(), args.begin(), args.end());
            std::vector<char*> pointers;
            // The pointers refer into argv, so they are taken only once it is complete; growing it
            // later could move the strings.
            for (auto& a : argv) pointers.push_back(a.data());
            pointers.push_back(nullptr);
            // HOME is deliberately absent, so the program can find its configuration only through
            // the passwd entry.
            char* env[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
            execve(ZTNA_EXE, pointers.data(), env);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testutil::ReadFile(out), testutil::ReadFile(err)};
    }

    // A file the user can read.
    std::string userFile(const std::string& name, const std::string& content) {
        const fs::path path = home_ / name;
        testutil::WriteFile(path, content);
        EXPECT_EQ(chown(path.c_str(), uid_, gid_), 0);
        return path.string();
    }

    testutil::TempDir tmp_;
    std::string user_;
    fs::path home_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

TEST_F(ExchangeExecutableTest, ImportThenExportByTagAndABadFileEndsWithTheDatedError) {
    const std::string file = userFile("in.json", R"({"x":{"name":"one","apptype":"rdp","ztnaurl":"one.example",)"
                                                 R"("find_available_address":true,"tags":["Ops/EU"],"rdp":{},)"
                                                 R"("ssh":{},"bastion":{},"sapgui":{}},"y":{"name":"two",)"
                                                 R"("apptype":"tcp","ztnaurl":"two.example",)"
                                                 R"("find_available_address":true,"tags":["Lab"],"rdp":{},)"
                                                 R"("ssh":{},"bastion":{},"sapgui":{}}})");
    auto imported = run({"import", file});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, "imported 2 destinations from " + file + ", skipped 0\n");
    auto again = run({"import", file});
    // This is a new process, so the two skips show that the first run saved its list.
    EXPECT_EQ(again.out, "imported 0 destinations from " + file + ", skipped 2\n");

    // Without a file argument the list goes to standard output; with one, as below, it goes to
    // that file.
    auto exported = run({"export", "--tag", "Ops"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(namesIn(exported.out), std::set<std::string>{"one"});
    ASSERT_EQ(run({"export", (home_ / "all.json").string()}).status, 0);
    EXPECT_EQ(namesIn(testutil::ReadFile(home_ / "all.json")), (std::set<std::string>{"one", "two"}));

    const std::string bad = userFile("bad.json", "[]");
    auto refused = run({"import", bad});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    // regex_match must cover the whole text and the dot does not match a newline, so standard
    // error holds exactly one line.
    const std::regex dated(
        R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d error importing .*bad\.json: cannot unmarshal array.*\n$)");
    EXPECT_TRUE(std::regex_match(refused.err, dated)) << refused.err;
}

}  // namespace
