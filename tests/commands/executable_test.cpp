// Runs the real executable in a scratch working directory and looks at its exit status,
// its output and the files it leaves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <set>
#include <spawn.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "build/settings.h"
#include "connections/connection.h"
#include "support/testutil.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the executable
// inherits the test's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A status of -1 stands for a program that could not be started as well as for one ended by a
// signal.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// work_ is the program's working directory and holds nothing of the test's own, so what
// filesInWork finds there was left by the program unless a test put it there.
class ExecutableTest : public ::testing::Test {
protected:
    // Runs the program with `args` in work_, its output captured in files outside work_.
    RunResult run(const std::vector<std::string>& args) {
        fs::create_directories(work_);
        fs::path outPath = tmp_ / "stdout", errPath = tmp_ / "stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // A read from standard input meets end of file at once instead of waiting on a terminal.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Each run uses the same two paths, so truncating keeps a longer earlier output from
        // showing behind a shorter one.
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The actions run in the order they were added, so the files above are opened before the
        // directory changes.
        posix_spawn_file_actions_addchdir_np(&actions, work_.c_str());
        std::vector<std::string> argvStrings{ZTNA_EXE};
        argvStrings.insert(argvStrings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // Pointers are taken after the last insertion, which could have moved the strings.
        for (auto& a : argvStrings) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        int spawned = posix_spawn(&pid, ZTNA_EXE, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        RunResult result;
        // There is no child to wait for, and the status is still -1.
        if (spawned != 0) return result;
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        result.out = testutil::ReadFile(outPath);
        result.err = testutil::ReadFile(errPath);
        return result;
    }

    // Needs work_ to exist, so call it after run. The iteration order is unspecified, which does
    // not matter to callers that expect no file or one.
    std::vector<std::string> filesInWork() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(work_)) names.push_back(entry.path().filename().string());
        return names;
    }

    // Reads the file afresh on each call, so a test can keep the list of one run and compare it
    // with the next.
    nlohmann::json demo() const { return nlohmann::json::parse(testutil::ReadFile(work_ / "demo.json")); }

    testutil::TempDir tmp_;
    // Initialised from tmp_ and therefore declared after it.
    fs::path work_ = tmp_ / "work";
};

TEST_F(ExecutableTest, VersionAndItsAliasPrintOnlyTheVersion) {
    for (const char* command : {"version", "v"}) {
        auto result = run({command});
        EXPECT_EQ(result.status, 0) << command;
        EXPECT_EQ(result.out, build::APP_VERSION + "\n") << command;
        // The literal pins the version itself; the line above would still pass if the constant
        // changed.
        EXPECT_EQ(result.out, "1.2.7\n") << command;
        EXPECT_EQ(result.err, "") << command;
    }
    EXPECT_TRUE(filesInWork().empty());
}

TEST_F(ExecutableTest, ParserErrorsEndWithADatedLineAndStatusOne) {
    static const std::regex dated(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d .+\n$)");
    // Covers unknown commands and flags, missing and surplus arguments, and bad numbers. The
    // twenty nines exceed even an unsigned 64-bit integer, whose maximum is 18446744073709551615.
    // The gui cases must fail in the parser, before any window opens.
    const std::vector<std::vector<std::string>> cases = {
        {"no-such-command"},
        {"generate-connections"},
        {"generate-connections", "--connections", "three"},
        {"generate-connections", "--connections", "99999999999999999999"},
        {"version", "extra"},
        {"gui", "--unknown-flag", "x"},
        {"gui", "--ztr"},
    };
    for (const auto& args : cases) {
        auto result = run(args);
        std::string shown = testing::PrintToString(args);
        EXPECT_EQ(result.status, 1) << shown;
        EXPECT_TRUE(std::regex_match(result.err, dated)) << shown << ": " << result.err;
        EXPECT_EQ(result.out, "") << shown;
    }
    auto missing = run({"generate-connections"});
    EXPECT_NE(missing.err.find("--connections"), std::string::npos) << missing.err;
    // Checked once after all the runs, so no failed generate-connections may have left a
    // demo.json.
    EXPECT_TRUE(filesInWork().empty());
}

TEST_F(ExecutableTest, HelpListsTheCommandsByName) {
    auto result = run({"--help"});
    EXPECT_EQ(result.status, 0);
    auto generate = result.out.find("generate-connections");
    auto gui = result.out.find("gui ");
    auto version = result.out.find("version");
    ASSERT_NE(generate, std::string::npos) << result.out;
    ASSERT_NE(gui, std::string::npos) << result.out;
    ASSERT_NE(version, std::string::npos) << result.out;
    // Positions in the text stand for the order of the commands, which is alphabetical.
    EXPECT_LT(generate, gui);
    EXPECT_LT(gui, version);
    EXPECT_NE(result.out.find("Start OrvaneZT gui"), std::string::npos);
}

TEST_F(ExecutableTest, GenerateConnectionsWritesTheDemonstrationList) {
    auto result = run({"generate-connections", "--connections", "3"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    // Comparing the whole directory also rules out a leftover temporary file.
    EXPECT_EQ(filesInWork(), std::vector<std::string>{"demo.json"});

    auto first = demo();
    ASSERT_TRUE(first.is_object());
    ASSERT_EQ(first.size(), 3u);
    // The fixed 4 is the UUID version and [89ab] the variant, as a random UUID has them.
    static const std::regex uuid4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    // The random keys put the entries in no fixed order, so names and URLs are gathered in sets. A
    // repeated one would leave fewer than three.
    std::set<std::string> names, urls;
    for (auto& [id, destination] : first.items()) {
        EXPECT_TRUE(std::regex_match(id, uuid4)) << id;
        names.insert(destination.value("name", ""));
        urls.insert(destination.value("ztnaurl", ""));
        EXPECT_EQ(destination.value("apptype", ""), "tcp");
        EXPECT_EQ(destination.value("find_available_address", false), true);
    }
    EXPECT_EQ(names, (std::set<std::string>{"test0", "test1", "test2"}));
    EXPECT_EQ(urls, (std::set<std::string>{"test0.domain.com", "test1.domain.com", "test2.domain.com"}));

    // The application's own reader takes it back.
    auto list = connections::NewList((work_ / "demo.json").string());
    ASSERT_TRUE(list.has_value()) << list.error().message;
    EXPECT_EQ(list->Connections.size(), 3u);

    // A second run replaces the file rather than adding to it.
    ASSERT_EQ(run({"generate-connections", "--connections=1"}).status, 0);
    auto second = demo();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second.begin().value().value("name", ""), "test0");
    // Numbering restarts at test0 on each run, but the identifier is new.
    EXPECT_FALSE(first.contains(second.begin().key()));
}

TEST_F(ExecutableTest, GenerateNoneOrANegativeCountWritesAnEmptyList) {
    // "-1" must be read as the option's value and not as another flag.
    for (const char* count : {"0", "-1"}) {
        auto result = run({"generate-connections", "--connections", count});
        ASSERT_EQ(result.status, 0) << count << ": " << result.err;
        EXPECT_EQ(testutil::ReadFile(work_ / "demo.json"), "{}") << count;
    }
}

TEST_F(ExecutableTest, UnwritableDemoFileIsAnError) {
    fs::create_directories(work_ / "demo.json");  // a directory where the file belongs
    auto result = run({"generate-connections", "--connections", "1"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("demo.json"), std::string::npos) << result.err;
    // The failed write must not have replaced the directory either.
    EXPECT_TRUE(fs::is_directory(work_ / "demo.json"));
}

TEST_F(ExecutableTest, VersionFlagPrintsWhatTheVersionCommandPrints) {
    auto flag = run({"--version"});
    EXPECT_EQ(flag.status, 0);
    EXPECT_EQ(flag.out, run({"version"}).out);
    EXPECT_EQ(flag.err, "");
    EXPECT_TRUE(filesInWork().empty());
}

TEST_F(ExecutableTest, HelpNamesTheDefaultCommandAndItsFlagsAndListsEveryCommandByName) {
    auto result = run({"--help"});
    EXPECT_EQ(result.status, 0);
    size_t previous = 0;
    for (const char* command : {"export", "generate-connections", "gui", "import", "test", "version"}) {
        // The line break and two spaces match only the start of a line in the command column, not
        // a mention within a description.
        auto at = result.out.find(std::string("\n  ") + command);
        ASSERT_NE(at, std::string::npos) << command << "\n" << result.out;
        // Each command must come after the one before it, which checks the order as well as the
        // presence.
        EXPECT_GT(at, previous) << command;
        previous = at;
    }
    EXPECT_NE(result.out.find("Without a command, gui runs."), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("--version"), std::string::npos) << result.out;
    for (const char* flag :
         {"--ztr", "--ugs-key", "--ugs-url", "--cloudflare-id", "--cloudflare-secret", "--log-level", "--tag-state"}) {
        // The trailing TEXT shows that the flag is listed as taking a value.
        EXPECT_NE(result.out.find(std::string("  ") + flag + " TEXT"), std::string::npos) << flag;
    }
}

}  // namespace
