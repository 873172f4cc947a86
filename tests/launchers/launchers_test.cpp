// The client launchers with recording programs in place of the opener and the clients.
#include <gmock/gmock.h>

#include <atomic>

#include "launchers/launch_fixture.h"

using namespace connections;
using namespace launchtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Launchers = LaunchSandbox;
using Strings = std::vector<std::string>;

TEST_F(Launchers, RdpWritesTheFileIntoAFreshTempDirectoryAndOpensIt) {
    auto c = Connected("Build", "rdp");
    config::Config settings;
    ASSERT_FALSE(std::filesystem::exists(tmp));
    Recorder("xdg-open");

    ASSERT_TRUE(RunRDP(*c, settings, log.logger(), desktop.Desktop()));

    const std::string file = (tmp / "Build.rdp").string();
    EXPECT_EQ(testutil::ReadFile(file), "full address:s:127.0.0.1:2000");
    EXPECT_EQ(Mode(file), 0700u);
    EXPECT_EQ(Recorded("xdg-open"), Strings{file});
    EXPECT_THAT(desktop.Notifications(), ElementsAre(Notification{"Starting RDP Client", "Connection: Build"}));
    EXPECT_EQ(log.WithMessage("rdp file path: " + file).size(), 1u);
    EXPECT_EQ(log.WithMessage("writing rdp file: full address:s:127.0.0.1:2000").size(), 1u);
    EXPECT_EQ(log.WithMessage("running rdp from file: " + file).size(), 1u);
}

TEST_F(Launchers, RdpReplacesAnEarlierFileAndNamesAnUnnamedDestination) {
    auto c = Connected("", "rdp");
    c->Port = "2001";
    config::Config settings;
    Recorder("xdg-open");
    std::filesystem::create_directories(tmp);
    testutil::WriteFile(tmp / "unnamed.rdp", "full address:s:127.0.0.1:9999\nusername:s:someone\n");

    ASSERT_TRUE(RunRDP(*c, settings, log.logger(), desktop.Desktop()));
    EXPECT_EQ(testutil::ReadFile(tmp / "unnamed.rdp"), "full address:s:127.0.0.1:2001");
    EXPECT_THAT(desktop.Notifications(), ElementsAre(Notification{"Starting RDP Client", "Connection: unnamed"}));
    EXPECT_TRUE(Recorded("xdg-open"));
}

TEST_F(Launchers, ANameCannotMoveTheFileOutOfTheTempDirectory) {
    auto c = Connected("../../escape/me", "rdp");
    config::Config settings;
    Recorder("xdg-open");
    ASSERT_TRUE(RunRDP(*c, settings, log.logger(), desktop.Desktop()));
    std::vector<std::string> files;
    for (auto& entry : std::filesystem::directory_iterator(tmp)) files.push_back(entry.path().filename().string());
    EXPECT_THAT(files, ElementsAre("___.._escape_me.rdp"));
    EXPECT_FALSE(std::filesystem::exists(sandbox / "escape"));
    EXPECT_THAT(desktop.Notifications(),
                ElementsAre(Notification{"Starting RDP Client", "Connection: ../../escape/me"}));
    EXPECT_TRUE(Recorded("xdg-open"));
}

TEST(SafeFileName, ReplacesSlashesAndLeadingDots) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Build", "Build"},   {"a/b", "a_b"},         {"..", "__"},          {".", "_"},
        {".hidden", "_hidden"}, {"../../x", "___.._x"}, {"a.b.", "a.b."}, {"/abs", "_abs"},
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(SafeFileName(name), safe) << name;
}

struct TempCase {
    std::string name;
    std::optional<std::string> tmpdir;
    std::string expected;
};

TEST(TempDirectory, IsTMPDIROrElseTmp) {
    const std::vector<TempCase> cases = {{"unset", std::nullopt, "/tmp"}, {"empty", "", "/tmp"}, {"set", "/var/x", "/var/x"}};
    for (const auto& c : cases) {
        ScopedEnv env("TMPDIR", c.tmpdir);
        EXPECT_EQ(TempDirectory(), c.expected) << c.name;
    }
}

TEST_F(Launchers, RdpWithoutTMPDIRWritesIntoTmp) {
    ScopedEnv unset("TMPDIR", std::nullopt);
    const std::string name = "ztna-launch-test-" + std::to_string(::getpid());
    auto c = Connected(name, "rdp");
    config::Config settings;
    Recorder("xdg-open");
    ASSERT_TRUE(RunRDP(*c, settings, log.logger(), desktop.Desktop()));
    const std::string file = "/tmp/" + name + ".rdp";
    EXPECT_EQ(Recorded("xdg-open"), Strings{file});
    EXPECT_EQ(testutil::ReadFile(file), "full address:s:127.0.0.1:2000");
    std::filesystem::remove(file);
}

TEST_F(Launchers, RdpReportsEachFileSystemFailureWithItsOwnPrefix) {
    config::Config settings;
    auto c = Connected("Build", "rdp");
    testutil::WriteFile(sandbox / "plainfile", "");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {(sandbox / "plainfile").string(), "error writing RDP file; open "},
        {(sandbox / "plainfile" / "sub").string(), "error reading stats on directory; stat "},
        {"/proc/self/no/such/dir", "error making temp directory; mkdir "},
    };
    for (const auto& [dir, prefix] : cases) {
        ScopedEnv env("TMPDIR", dir);
        auto result = RunRDP(*c, settings, log.logger(), desktop.Desktop());
        ASSERT_FALSE(result) << dir;
        EXPECT_THAT(result.error().message, ::testing::StartsWith(prefix)) << dir;
    }
    EXPECT_TRUE(desktop.Notifications().empty());
}

TEST_F(Launchers, AnOpenerThatCannotStartIsOnlyLogged) {
    ScopedEnv noOpener("PATH", bin.string());  // holds no xdg-open
    auto c = Connected("Build", "rdp");
    config::Config settings;
    ASSERT_TRUE(RunRDP(*c, settings, log.logger(), desktop.Desktop()));
    EXPECT_TRUE(std::filesystem::exists(tmp / "Build.rdp"));
    EXPECT_EQ(log.WithMessage("fork/exec xdg-open: No such file or directory").size(), 1u);
    EXPECT_THAT(log.WithMessage("fork/exec xdg-open: No such file or directory")[0], HasSubstr(R"("level":"error")"));
}

TEST_F(Launchers, SshCopiesTheCommandLine) {
    auto c = Connected("Jump", "ssh");
    c->Port = "2001";
    config::Config settings;
    CopySSH(*c, settings, log.logger(), desktop.Desktop());
    EXPECT_THAT(desktop.Clipboard(), ElementsAre("ssh -p 2001 127.0.0.1"));
    EXPECT_THAT(desktop.Notifications(), ElementsAre(Notification{"Copied SSH Info", "ssh -p 2001 127.0.0.1"}));
}

TEST_F(Launchers, SapGuiWithoutSncReturnsWhileTheClientRunsAndLogsItsOutputAfterwards) {
    const std::string release = (sandbox / "release").string();
    auto program = Recorder("sapgui", 0,
                            "echo 'out text'; echo 'err text' >&2\nwhile [ ! -e '" + release + "' ]; do /bin/sleep 0.01; done");
    auto c = Connected("ERP", "sapgui");
    config::Config settings;
    std::atomic<int> failures{0};

    ASSERT_TRUE(RunSAPGUI(*c, program, settings, log.logger(), desktop.Desktop(), [&](const util::Error&) { ++failures; }));
    EXPECT_EQ(Recorded("sapgui"), (Strings{"127.0.0.1", "00"}));
    EXPECT_EQ(log.WithMessage("running sapgui with command: " + program + " 127.0.0.1 00").size(), 1u);
    EXPECT_THAT(desktop.Notifications(), ElementsAre(Notification{"Starting SAPGUI Client", "Connection: ERP"}));
    EXPECT_TRUE(log.WithMessage("out: out text\n err: err text\n").empty());  // still running

    testutil::WriteFile(release, "");
    EXPECT_TRUE(testutil::WaitFor([&] { return !log.WithMessage("out: out text\n err: err text\n").empty(); }));
    EXPECT_EQ(failures, 0);
}

TEST_F(Launchers, SapGuiAndSaperionFailuresReachTheFailureHandler) {
    auto sapgui = Recorder("sapgui", 3);
    auto saperion = Recorder("saperion", 1);
    auto c = Connected("ERP", "sapgui");
    config::Config settings;
    std::mutex mutex;
    std::vector<std::string> failures;
    LaunchFailed failed = [&](const util::Error& error) {
        std::lock_guard lock(mutex);
        failures.push_back(error.message);
    };

    ASSERT_TRUE(RunSAPGUI(*c, sapgui, settings, log.logger(), desktop.Desktop(), failed));
    ASSERT_TRUE(testutil::WaitFor([&] { std::lock_guard lock(mutex); return failures.size() == 1; }));
    ASSERT_TRUE(RunSAPERION(*c, saperion, settings, desktop.Desktop(), failed));
    ASSERT_TRUE(testutil::WaitFor([&] { std::lock_guard lock(mutex); return failures.size() == 2; }));
    EXPECT_THAT(failures, ElementsAre("error running command; exit status 3", "error running command; exit status 1"));
    EXPECT_FALSE(log.Contains("\"message\":\"out: "));

    const std::string missing = (sandbox / "missing").string();
    auto notStarted = RunSAPGUI(*c, missing, settings, log.logger(), desktop.Desktop(), failed);
    ASSERT_FALSE(notStarted);
    EXPECT_EQ(notStarted.error().message, "error running command; fork/exec " + missing + ": No such file or directory");
    notStarted = RunSAPERION(*c, missing, settings, desktop.Desktop(), failed);
    ASSERT_FALSE(notStarted);
    EXPECT_THAT(notStarted.error().message, ::testing::StartsWith("error running command; fork/exec "));
}

TEST_F(Launchers, SapGuiWithSncWritesTheScriptAndOpensIt) {
    auto program = Recorder("sapgui");
    Recorder("xdg-open");
    auto c = Connected("ERP", "sapgui");
    c->SapGui.SNCName = "p:CN=ERP, O=Orvane";
    config::Config settings;

    ASSERT_TRUE(RunSAPGUI(*c, program, settings, log.logger(), desktop.Desktop(), nullptr));
    const std::string file = (tmp / "ERP.bat").string();
    EXPECT_EQ(testutil::ReadFile(file), "\"" + program + "\" 127.0.0.1 00 SNC_PARTNERNAME=\"p:CN=ERP, O=Orvane\"");
    EXPECT_EQ(Mode(file), 0700u);
    EXPECT_EQ(Recorded("xdg-open"), Strings{file});
    EXPECT_EQ(log.WithMessage("bat file path: " + file).size(), 1u);
    EXPECT_EQ(log.WithMessage("writing bat file: 127.0.0.1 00 SNC_PARTNERNAME=\"p:CN=ERP, O=Orvane\"").size(), 1u);
    EXPECT_EQ(log.WithMessage("running bat from file: " + file).size(), 1u);
    EXPECT_THAT(desktop.Notifications(), ElementsAre(Notification{"Starting SAPGUI Client", "Connection: ERP"}));
    EXPECT_FALSE(std::filesystem::exists(records / "sapgui"));  // the client itself is not run
}

TEST_F(Launchers, SaperionRunsTheClientWithItsFixedArguments) {
    auto program = Recorder("saperion");
    auto c = Connected("", "saperion");
    config::Config settings;
    ASSERT_TRUE(RunSAPERION(*c, program, settings, desktop.Desktop(), nullptr));
    EXPECT_EQ(Recorded("saperion"), (Strings{"/Client:Orvane", "/CurrentUser:Index"}));
    EXPECT_THAT(desktop.Notifications(), ElementsAre(Notification{"Starting Saperion Client", "Connection: "}));
}

class LauncherNotifications : public LaunchSandbox, public ::testing::WithParamInterface<std::optional<bool>> {};

TEST_P(LauncherNotifications, FollowTheSetting) {
    config::Config settings;
    settings.EnableNotifications = GetParam();
    auto sapgui = Recorder("sapgui");
    auto saperion = Recorder("saperion");
    Recorder("xdg-open");
    auto c = Connected("All", "rdp");

    ASSERT_TRUE(RunRDP(*c, settings, log.logger(), desktop.Desktop()));
    CopySSH(*c, settings, log.logger(), desktop.Desktop());
    ASSERT_TRUE(RunSAPGUI(*c, sapgui, settings, log.logger(), desktop.Desktop(), nullptr));
    ASSERT_TRUE(RunSAPERION(*c, saperion, settings, desktop.Desktop(), nullptr));
    c->SapGui.SNCName = "p:CN=All";
    ASSERT_TRUE(RunSAPGUI(*c, sapgui, settings, log.logger(), desktop.Desktop(), nullptr));

    const size_t expected = GetParam().value_or(true) ? 5 : 0;
    EXPECT_EQ(desktop.Notifications().size(), expected);
    EXPECT_EQ(desktop.Clipboard().size(), 1u);
    EXPECT_TRUE(Recorded("sapgui") && Recorded("saperion") && Recorded("xdg-open"));
}

INSTANTIATE_TEST_SUITE_P(Setting, LauncherNotifications, ::testing::Values(std::nullopt, true, false),
                         [](const auto& info) {
                             return info.param ? (*info.param ? std::string("On") : std::string("Off"))
                                               : std::string("Absent");
                         });

// How the script interpreter reads a line: quotes toggle, and outside them & | < > ^ ( )
// are operators. A single % starts a variable. Returns what would be interpreted.
std::string interpretedCharacters(const std::string& line) {
    std::string found;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char ch = line[i];
        if (ch == '%') {
            if (i + 1 < line.size() && line[i + 1] == '%') {
                ++i;
                continue;
            }
            found += ch;
        } else if (ch == '"') {
            quoted = !quoted;
        } else if (!quoted && std::string("&|<>^()").find(ch) != std::string::npos) {
            found += ch;
        }
    }
    return found + (quoted ? "<unterminated quote>" : "");
}

TEST(SapGuiScript, KeepsTheUsualLineAndLetsNoValueRunACommand) {
    EXPECT_EQ(SapGuiScript("/opt/sap/sapgui", "127.0.0.1", "00", "p:CN=ERP").value(),
              "\"/opt/sap/sapgui\" 127.0.0.1 00 SNC_PARTNERNAME=\"p:CN=ERP\"");

    const std::vector<std::string> hostile = {
        "\" & calc & \"", "a\"\"b", "%PATH%", "x%", "a | b > c", "^&", "(x)", "\"", "\"\"\"", "plain name",
    };
    for (const auto& value : hostile) {
        for (int field = 0; field < 4; ++field) {
            std::string values[4] = {"/opt/sap/sapgui", "127.0.0.1", "00", "p:CN=ERP"};
            values[field] = value;
            auto line = SapGuiScript(values[0], values[1], values[2], values[3]);
            ASSERT_TRUE(line) << value;
            EXPECT_EQ(interpretedCharacters(*line), "") << "field " << field << ": " << *line;
        }
    }
    for (const std::string& bad : {std::string("a\r\nb"), std::string("a\nb"), std::string("a\x1a")}) {
        EXPECT_FALSE(SapGuiScript("/p", "127.0.0.1", "00", bad));
        EXPECT_FALSE(SapGuiScript("/p", bad, "00", "p"));
    }
}

TEST_F(Launchers, SncNameThatCannotBeWrittenSafelyIsAnError) {
    auto c = Connected("ERP", "sapgui");
    c->SapGui.SNCName = "p:CN=x\r\ncalc";
    config::Config settings;
    auto result = RunSAPGUI(*c, "/opt/sap/sapgui", settings, log.logger(), desktop.Desktop(), nullptr);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message, ::testing::StartsWith("error writing bat file; "));
    EXPECT_FALSE(std::filesystem::exists(tmp / "ERP.bat"));
}
