#include "commands/commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "build/settings.h"
#include "support/testutil.h"

namespace {

// The gui flags replace process-wide build settings; every test puts them back.
class GuiCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order here is the index order that TearDown restores by; a setting added to one has
        // to be added to the other at the same place.
        saved_ = {build::UPDATE_INFO_KEY, build::URL_GROUP_SELECTION_KEY, build::URL_GROUP_SELECTION_URL,
                  build::CLOUDFLARE_SERVICE_ID, build::CLOUDFLARE_SERVICE_KEY};
        // Recognisable values, so that a test can tell an untouched setting from a replaced one.
        build::UPDATE_INFO_KEY = "built-ztr";
        build::URL_GROUP_SELECTION_KEY = "built-ugs-key";
        build::URL_GROUP_SELECTION_URL = "https://ugs.built/";
        build::CLOUDFLARE_SERVICE_ID = "built-id";
        build::CLOUDFLARE_SERVICE_KEY = "built-secret";
    }
    void TearDown() override {
        build::UPDATE_INFO_KEY = saved_[0];
        build::URL_GROUP_SELECTION_KEY = saved_[1];
        build::URL_GROUP_SELECTION_URL = saved_[2];
        build::CLOUDFLARE_SERVICE_ID = saved_[3];
        build::CLOUDFLARE_SERVICE_KEY = saved_[4];
    }

    // Runs Main with the arguments; the gui action records what it was given.
    int runMain(std::vector<std::string> args, util::Result<void> outcome = {}) {
        args.insert(args.begin(), "ztna");
        std::vector<char*> argv;
        // These pointers lead into the strings of args, which therefore must not change until Main
        // has returned.
        for (auto& a : args) argv.push_back(a.data());
        // argv ends in a null pointer that argc does not count, as for a real main.
        argv.push_back(nullptr);
        requests_.clear();
        return commands::Main(static_cast<int>(args.size()), argv.data(),
                              [this, outcome](const commands::GuiRequest& request) {
                                  requests_.push_back(request);
                                  return outcome;
                              });
    }

    // Shows that a run left all five settings alone, whether no flag was given or the command line
    // was refused.
    void expectBuiltSettings() const {
        EXPECT_EQ(build::UPDATE_INFO_KEY, "built-ztr");
        EXPECT_EQ(build::URL_GROUP_SELECTION_KEY, "built-ugs-key");
        EXPECT_EQ(build::URL_GROUP_SELECTION_URL, "https://ugs.built/");
        EXPECT_EQ(build::CLOUDFLARE_SERVICE_ID, "built-id");
        EXPECT_EQ(build::CLOUDFLARE_SERVICE_KEY, "built-secret");
    }

    std::vector<std::string> saved_;
    std::vector<commands::GuiRequest> requests_;
};

TEST_F(GuiCommandTest, NoArgumentsRunGuiWithoutOverrides) {
    // An empty command line and a bare "gui" must have the same effect: one call of the action at
    // level Info, with nothing replaced.
    for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"gui"}}) {
        EXPECT_EQ(runMain(args), 0);
        ASSERT_EQ(requests_.size(), 1u);
        EXPECT_EQ(requests_[0].requestedLevel, xlog::Level::Info);
        EXPECT_EQ(requests_[0].tagState, "");
        expectBuiltSettings();
    }
}

TEST_F(GuiCommandTest, FlagsReplaceTheirSettingsAndFormTheRequest) {
    EXPECT_EQ(runMain({"gui", "--ztr", "k1", "--ugs-key", "k2", "--ugs-url", "http://127.0.0.1:9/", "--cloudflare-id",
                       "id", "--cloudflare-secret", "secret", "--log-level", "debug", "--tag-state", "Team/Ops"}),
              0);
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(build::UPDATE_INFO_KEY, "k1");
    EXPECT_EQ(build::URL_GROUP_SELECTION_KEY, "k2");
    EXPECT_EQ(build::URL_GROUP_SELECTION_URL, "http://127.0.0.1:9/");
    EXPECT_EQ(build::CLOUDFLARE_SERVICE_ID, "id");
    EXPECT_EQ(build::CLOUDFLARE_SERVICE_KEY, "secret");
    EXPECT_EQ(requests_[0].requestedLevel, xlog::Level::Debug);
    EXPECT_EQ(requests_[0].tagState, "Team/Ops");
}

TEST_F(GuiCommandTest, GuiFlagsWorkWithoutNamingTheDefaultCommand) {
    // With no command named, the flags are accepted at the top level and still reach the gui
    // request.
    EXPECT_EQ(runMain({"--log-level", "debug", "--tag-state", "Team"}), 0);
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].requestedLevel, xlog::Level::Debug);
    EXPECT_EQ(requests_[0].tagState, "Team");
}

TEST_F(GuiCommandTest, AFlagGivenEmptyStillReplacesItsSetting) {
    for (auto args :
         {std::vector<std::string>{"gui", "--ugs-url", ""}, std::vector<std::string>{"gui", "--ugs-url="}}) {
        // The first pass leaves the setting empty, so it is filled again; otherwise the second
        // spelling would pass without having done anything.
        build::URL_GROUP_SELECTION_URL = "https://ugs.built/";
        EXPECT_EQ(runMain(args), 0);
        EXPECT_EQ(build::URL_GROUP_SELECTION_URL, "");
        EXPECT_EQ(build::URL_GROUP_SELECTION_KEY, "built-ugs-key");
    }
    // Given twice, the last one holds.
    EXPECT_EQ(runMain({"gui", "--tag-state", "a", "--tag-state=b"}), 0);
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].tagState, "b");
}

// The secrets from the environment, which the process list does not show to other users.
struct SecretCase {
    std::string name;
    std::vector<std::string> args;
    // No value and an empty value are separate cases: the first stands for a variable that is not
    // set at all.
    std::optional<std::string> variable;  // ZTNA_CLOUDFLARE_SECRET
    std::string expected;                 // build::CLOUDFLARE_SERVICE_KEY afterwards
    // GoogleTest picks this up when it prints a parameter, so a failure shows the case's name
    // instead of the raw bytes of the struct.
    friend void PrintTo(const SecretCase& c, std::ostream* out) { *out << c.name; }
};

class GuiSecretFromEnvironment : public GuiCommandTest, public ::testing::WithParamInterface<SecretCase> {};

TEST_P(GuiSecretFromEnvironment, TheFlagWinsOverTheVariable) {
    const SecretCase& c = GetParam();
    // Stays in force until the end of the test, so the run below sees the case's variable.
    testutil::ScopedEnv variable(commands::kCloudflareSecretVariable, c.variable);
    EXPECT_EQ(runMain(c.args), 0);
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(build::CLOUDFLARE_SERVICE_KEY, c.expected);
    // Not handed on to the programs the client starts.
    EXPECT_EQ(std::getenv(commands::kCloudflareSecretVariable), nullptr);
}

// Empty means different things in the two places: an empty flag counts as given and clears the
// setting, while an empty variable counts as absent and leaves the built-in value. The case names
// become part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, GuiSecretFromEnvironment,
    ::testing::Values(SecretCase{"VariableOnly", {}, "from-env", "from-env"},
                      SecretCase{"VariableWithTheGuiCommand", {"gui", "--log-level", "debug"}, "from-env", "from-env"},
                      SecretCase{"FlagAndVariable", {"--cloudflare-secret", "from-flag"}, "from-env", "from-flag"},
                      SecretCase{"FlagGivenEmptyAndVariable", {"--cloudflare-secret="}, "from-env", ""},
                      SecretCase{"EmptyVariable", {}, "", "built-secret"},
                      SecretCase{"Neither", {}, std::nullopt, "built-secret"}),
    [](const ::testing::TestParamInfo<SecretCase>& param) { return param.param.name; });

// Each secret is resolved separately: one flag on the command line does not keep the other three
// from being read from their variables. The URL keeps its built-in value.
TEST_F(GuiCommandTest, EverySecretFlagHasItsVariable) {
    testutil::ScopedEnv ztr(commands::kZtrKeyVariable, "env-ztr");
    testutil::ScopedEnv ugs(commands::kUgsKeyVariable, "env-ugs");
    testutil::ScopedEnv id(commands::kCloudflareIdVariable, "env-id");
    testutil::ScopedEnv secret(commands::kCloudflareSecretVariable, "env-secret");
    EXPECT_EQ(runMain({"--ugs-key", "flag-ugs"}), 0);
    EXPECT_EQ(build::UPDATE_INFO_KEY, "env-ztr");
    EXPECT_EQ(build::URL_GROUP_SELECTION_KEY, "flag-ugs");
    EXPECT_EQ(build::CLOUDFLARE_SERVICE_ID, "env-id");
    EXPECT_EQ(build::CLOUDFLARE_SERVICE_KEY, "env-secret");
    EXPECT_EQ(build::URL_GROUP_SELECTION_URL, "https://ugs.built/");
}

TEST_F(GuiCommandTest, HelpNamesTheVariablesAndThatTheFlagWins) {
    // Capturing has to begin before the run, since the help goes straight to standard output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(runMain({"--help"}), 0);
    const std::string help = testing::internal::GetCapturedStdout();
    for (const char* line : {"--ztr TEXT", "--ugs-key TEXT", "--cloudflare-id TEXT", "--cloudflare-secret TEXT"}) {
        auto at = help.find(line);
        ASSERT_NE(at, std::string::npos) << line;
        // Cuts the text from the option to the end of its line, so a note belonging to another
        // option cannot satisfy the check. It also means that the note must not wrap onto a second
        // line.
        const std::string rest = help.substr(at, help.find('\n', at) - at);
        EXPECT_NE(rest.find("(or ZTNA_"), std::string::npos) << rest;
        EXPECT_NE(rest.find("the flag wins)"), std::string::npos) << rest;
    }
    EXPECT_NE(help.find("(or ZTNA_CLOUDFLARE_SECRET; the flag wins)"), std::string::npos);
}

// Names are matched without regard to case and numbers are accepted too: "-1" gives Trace and "3"
// gives Error. An unknown word is no error but falls back to Info, as an empty value does.
TEST_F(GuiCommandTest, RequestedLogLevel) {
    struct Case {
        const char* value;
        xlog::Level expected;
    } cases[] = {
        {"trace", xlog::Level::Trace}, {"DEBUG", xlog::Level::Debug}, {"Error", xlog::Level::Error},
        {"-1", xlog::Level::Trace},    {"3", xlog::Level::Error},     {"verbose", xlog::Level::Info},
        {"", xlog::Level::Info},
    };
    for (const auto& c : cases) {
        commands::GuiFlags flags;
        flags.logLevel = c.value;
        // Calls the flag handling directly, without parsing a command line. With no other flag set
        // it must leave the settings alone, which is checked at the end.
        EXPECT_EQ(commands::ApplyGuiFlags(flags).requestedLevel, c.expected) << c.value;
    }
    EXPECT_EQ(commands::ApplyGuiFlags({}).requestedLevel, xlog::Level::Info);
    expectBuiltSettings();
}

TEST_F(GuiCommandTest, TheGuiActionsErrorEndsWithStatusOne) {
    // The error comes from the action itself, so the gui did run once; Main turns its failure into
    // status 1.
    EXPECT_EQ(runMain({}, util::Fail("error initializing config: boom")), 1);
    EXPECT_EQ(requests_.size(), 1u);
}

TEST_F(GuiCommandTest, OtherCommandsDoNotRunTheGui) {
    EXPECT_EQ(runMain({"v"}), 0);
    EXPECT_EQ(runMain({"no-such-command"}), 1);
    // A second command after "gui" is refused, and the refusal comes before the flags take effect:
    // "--ztr x" must not show up in the settings.
    EXPECT_EQ(runMain({"gui", "--ztr", "x", "version"}), 1);
    EXPECT_TRUE(requests_.empty());
    expectBuiltSettings();
}

// The time is built from local fields and printed as local time, so the expected text is the same
// in every time zone.
TEST(ProcessLogLine, LocalDateTimeThenTheTextOnOneLine) {
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, so month 2 is March and prints as 03.
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 7;
    local.tm_min = 8;
    local.tm_sec = 9;
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    local.tm_isdst = -1;
    auto time = std::chrono::system_clock::from_time_t(std::mktime(&local));
    EXPECT_EQ(commands::ProcessLogLine(time, "boom"), "2024/03/05 07:08:09 boom\n");
    // A text that already ends in a newline does not get a second one, so no blank line appears in
    // the log.
    EXPECT_EQ(commands::ProcessLogLine(time, "ends\n"), "2024/03/05 07:08:09 ends\n");
}

}  // namespace
