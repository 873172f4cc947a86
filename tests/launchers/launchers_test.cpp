// The client launchers with recording programs in place of the opener and the clients.
#include <gmock/gmock.h>

#include <unistd.h>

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
    // SetUp creates bin and records but not tmp, so RunRDP has to make the temporary directory
    // itself. This check keeps the test from passing by accident if the fixture ever starts
    // creating it.
    ASSERT_FALSE(std::filesystem::exists(tmp));
    Recorder("xdg-open");

    ASSERT_TRUE(RunRDP(*c, settings, log.logger(), desktop.Desktop()));

    // Opened polls until the xdg-open recorder has moved its finished record into place, so the
    // test need not assume the opener is done when RunRDP returns. A timeout, or an argument count
    // other than one, gives an empty string, which fails the comparison below.
    const std::string file = Opened();
    EXPECT_EQ(Masked(file), (tmp / "Build-XXXXXX.rdp").string());
    // The whole content is compared: IP and port from Connected joined by a colon, no line end,
    // and no further lines for fields the connection leaves unset.
    EXPECT_EQ(testutil::ReadFile(file), "full address:s:127.0.0.1:2000");
    EXPECT_EQ(Mode(file), 0600u);
    EXPECT_THAT(desktop.Notifications(), ElementsAre(Notification{"Starting RDP Client", "Connection: Build"}));
    EXPECT_EQ(log.WithMessage("rdp file path: " + file).size(), 1u);
    EXPECT_EQ(log.WithMessage("writing rdp file: full address:s:127.0.0.1:2000").size(), 1u);
    EXPECT_EQ(log.WithMessage("running rdp from file: " + file).size(), 1u);
}

TEST_F(Launchers, RdpWritesAFreshFileBesideAnEarlierOneAndNamesAnUnnamedDestination) {
    auto c = Connected("", "rdp");
    c->Port = "2001";
    config::Config settings;
    Recorder("xdg-open");
    std::filesystem::create_directories(tmp);
    const std::string earlier = "full address:s:127.0.0.1:9999\nusername:s:someone\n";
    // The earlier file sits at the name without a random part. Its port, 9999, differs from the
    // 2001 launched here, so the contents show which file was written.
    testutil::WriteFile(tmp / "unnamed.rdp", earlier);

    ASSERT_TRUE(RunRDP(*c, settings, log.logger(), desktop.Desktop()));
    const std::string file = Opened();
    EXPECT_EQ(Masked(file), (tmp / "unnamed-XXXXXX.rdp").string());
    EXPECT_EQ(testutil::ReadFile(file), "full address:s:127.0.0.1:2001");
    EXPECT_EQ(testutil::ReadFile(tmp / "unnamed.rdp"), earlier);
    // The replacement name is used for the notification as well as for the file.
    EXPECT_THAT(desktop.Notifications(), ElementsAre(Notification{"Starting RDP Client", "Connection: unnamed"}));
}

TEST_F(Launchers, ANameCannotMoveTheFileOutOfTheTempDirectory) {
    auto c = Connected("../../escape/me", "rdp");
    config::Config settings;
    Recorder("xdg-open");
    ASSERT_TRUE(RunRDP(*c, settings, log.logger(), desktop.Desktop()));
    // The directory is listed without waiting, because the file has to exist by the time RunRDP
    // returns; only the opener may still be on its way.
    auto files = TempNames();
    ASSERT_EQ(files.size(), 1u);
    // Slashes become underscores, giving ".._.._escape_me", then the two leading dots do too,
    // giving "___.._escape_me". The later dots stay, since without a slash they no longer name a
    // parent directory.
    EXPECT_EQ(Masked(files[0]), "___.._escape_me-XXXXXX.rdp");
    EXPECT_FALSE(std::filesystem::exists(sandbox / "escape"));
    // The user still sees the name as entered; the replacement applies to the file name alone.
    EXPECT_THAT(desktop.Notifications(),
                ElementsAre(Notification{"Starting RDP Client", "Connection: ../../escape/me"}));
    EXPECT_EQ(Opened(), (tmp / files[0]).string());
}

// Anyone may plant a link or a file of theirs at the name a launcher would predictably use in a
// shared temporary directory. Neither is written through nor reused: the launcher writes a new
// file of this user's alone and opens that.
struct PlantCase {
    // Serves as the destination's name, the stem of the planted file and the trace label. It has
    // to differ between cases, because they share one temporary directory.
    std::string name;
    std::string app;  // "rdp" writes a .rdp file, "sapgui" with an SNC name a .bat file
    bool link;        // a link to the planter's file, else the planter's file itself
};

TEST_F(Launchers, APlantedLinkOrFileAtTheNameIsNeitherFollowedNorReused) {
    const std::vector<PlantCase> cases = {
        {"RdpLink", "rdp", true}, {"RdpFile", "rdp", false}, {"BatLink", "sapgui", true}, {"BatFile", "sapgui", false}};
    auto program = Recorder("sapgui");
    Recorder("xdg-open");
    config::Config settings;
    std::filesystem::create_directories(tmp);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string extension = c.app == "rdp" ? ".rdp" : ".bat";
        const auto planted = tmp / (c.name + extension);
        // The victim is the file whose content and mode must survive: the link's target outside
        // the temporary directory, or the planted file itself when there is no link.
        const auto victim = c.link ? sandbox / (c.name + "-victim") : planted;
        testutil::WriteFile(victim, "the planter's");
        ::chmod(victim.c_str(), 0644);
        // Giving a file to another user needs root. In an ordinary run the file stays the test
        // user's own, and the checks on content, mode and path still apply.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(victim.c_str(), 65534, 65534), 0);  // someone else's
        }
        if (c.link) std::filesystem::create_symlink(victim, planted);
        // Recorded returns as soon as a record exists, so one left by the previous case would make
        // Opened report that case's file.
        std::filesystem::remove(records / "xdg-open");

        auto connection = Connected(c.name, c.app);
        // A non-empty SNC name is what makes RunSAPGUI write a script and open it instead of
        // starting the client, so the sapgui cases depend on it.
        connection->SapGui.SNCName = "p:CN=x";
        auto launched = c.app == "rdp"
                            ? RunRDP(*connection, settings, log.logger(), desktop.Desktop())
                            : RunSAPGUI(*connection, program, settings, log.logger(), desktop.Desktop(), nullptr);
        ASSERT_TRUE(launched);

        // Writing through the link or reusing the planted file would replace this text, and
        // tightening the permissions of the wrong file would change the 0644 below.
        EXPECT_EQ(testutil::ReadFile(victim), "the planter's");
        EXPECT_EQ(Mode(victim), 0644u);
        const std::string file = Opened();
        EXPECT_EQ(Masked(file), (tmp / (c.name + "-XXXXXX" + extension)).string());
        struct stat info {};
        // lstat does not follow links, so a link at the opened path would show up as one instead
        // of passing for its target.
        ASSERT_EQ(::lstat(file.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        // A link count of one means that the new file has no second name through which it could be
        // reached.
        EXPECT_EQ(info.st_nlink, 1u);
        EXPECT_NE(testutil::ReadFile(file), "the planter's");
    }
}

// Each slash turns into an underscore, and so does each dot in the leading run, one for one, so
// ".." gives "__" and keeps its length. Dots further in or at the end are kept, as in "a.b.".
TEST(SafeFileName, ReplacesSlashesAndLeadingDots) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Build", "Build"},     {"a/b", "a_b"},         {"..", "__"},     {".", "_"},
        {".hidden", "_hidden"}, {"../../x", "___.._x"}, {"a.b.", "a.b."}, {"/abs", "_abs"},
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(SafeFileName(name), safe) << name;
}

struct TempCase {
    std::string name;
    // No value means the variable is absent from the environment, which is a different case from
    // its being set to an empty string, though both lead to /tmp.
    std::optional<std::string> tmpdir;
    std::string expected;
};

TEST(TempDirectory, IsTMPDIROrElseTmp) {
    const std::vector<TempCase> cases = {
        {"unset", std::nullopt, "/tmp"}, {"empty", "", "/tmp"}, {"set", "/var/x", "/var/x"}};
    for (const auto& c : cases) {
        ScopedEnv env("TMPDIR", c.tmpdir);
        EXPECT_EQ(TempDirectory(), c.expected) << c.name;
    }
}

TEST_F(Launchers, RdpWithoutTMPDIRWritesIntoTmp) {
    // Overrides the fixture's TMPDIR for this test, so the file lands in the real /tmp, outside
    // the sandbox.
    ScopedEnv unset("TMPDIR", std::nullopt);
    // The process id keeps the name apart from those of other test runs that share /tmp at the
    // same time.
    const std::string name = "ztna-launch-test-" + std::to_string(::getpid());
    auto c = Connected(name, "rdp");
    config::Config settings;
    Recorder("xdg-open");
    ASSERT_TRUE(RunRDP(*c, settings, log.logger(), desktop.Desktop()));
    const std::string file = Opened();
    // Masked looks for the last dash, so the dashes inside the name do not disturb it.
    EXPECT_EQ(Masked(file), "/tmp/" + name + "-XXXXXX.rdp");
    EXPECT_EQ(testutil::ReadFile(file), "full address:s:127.0.0.1:2000");
    // The sandbox's own clean-up does not reach /tmp, so the file is removed by hand.
    std::filesystem::remove(file);
}

TEST_F(Launchers, RdpReportsEachFileSystemFailureWithItsOwnPrefix) {
    config::Config settings;
    auto c = Connected("Build", "rdp");
    testutil::WriteFile(sandbox / "plainfile", "");
    // Each path fails at a different step. A plain file exists, so the directory check passes and
    // opening a file beneath it fails. A path below a plain file makes stat fail with something
    // other than "not found". The /proc path is merely missing, so creation is tried, and the
    // kernel refuses it.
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
    // The notification must not announce a client when no file could be written, so none of the
    // three failures may send one.
    EXPECT_TRUE(desktop.Notifications().empty());
}

TEST_F(Launchers, AnOpenerThatCannotStartIsOnlyLogged) {
    ScopedEnv noOpener("PATH", bin.string());  // holds no xdg-open
    auto c = Connected("Build", "rdp");
    config::Config settings;
    // The launch counts as successful although nothing opened: the file was written, and the
    // opener's failure reaches the log instead of the caller.
    ASSERT_TRUE(RunRDP(*c, settings, log.logger(), desktop.Desktop()));
    auto files = TempNames();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Masked(files[0]), "Build-XXXXXX.rdp");
    EXPECT_EQ(log.WithMessage("fork/exec xdg-open: No such file or directory").size(), 1u);
    EXPECT_THAT(log.WithMessage("fork/exec xdg-open: No such file or directory")[0], HasSubstr(R"("level":"error")"));
}

TEST_F(Launchers, SshCopiesTheCommandLine) {
    auto c = Connected("Jump", "ssh");
    // Differs from the 2000 that Connected sets, so the expected text shows that the port comes
    // from the connection.
    c->Port = "2001";
    config::Config settings;
    CopySSH(*c, settings, log.logger(), desktop.Desktop());
    EXPECT_THAT(desktop.Clipboard(), ElementsAre("ssh -p 2001 127.0.0.1"));
    EXPECT_THAT(desktop.Notifications(), ElementsAre(Notification{"Copied SSH Info", "ssh -p 2001 127.0.0.1"}));
}

TEST_F(Launchers, SapGuiWithoutSncReturnsWhileTheClientRunsAndLogsItsOutputAfterwards) {
    const std::string release = (sandbox / "release").string();
    // The recorder stores its arguments before it runs this extra text, then loops until the
    // release file appears. The arguments can therefore be checked while the client is certain to
    // be still running.
    auto program =
        Recorder("sapgui", 0,
                 "echo 'out text'; echo 'err text' >&2\nwhile [ ! -e '" + release + "' ]; do /bin/sleep 0.01; done");
    auto c = Connected("ERP", "sapgui");
    config::Config settings;
    // Atomic because the handler may be called from a thread other than the test's.
    std::atomic<int> failures{0};

    ASSERT_TRUE(
        RunSAPGUI(*c, program, settings, log.logger(), desktop.Desktop(), [&](const util::Error&) { ++failures; }));
    // The client gets the address and the system ID; the port and the port prefix from Connected
    // are not among its arguments.
    EXPECT_EQ(Recorded("sapgui"), (Strings{"127.0.0.1", "00"}));
    EXPECT_EQ(log.WithMessage("running sapgui with command: " + program + " 127.0.0.1 00").size(), 1u);
    EXPECT_THAT(desktop.Notifications(), ElementsAre(Notification{"Starting SAPGUI Client", "Connection: ERP"}));
    EXPECT_TRUE(log.WithMessage("out: out text\n err: err text\n").empty());  // still running

    // Creating this file ends the recorder's loop. If RunSAPGUI waited for the client, the test
    // would never get here.
    testutil::WriteFile(release, "");
    // The output is logged after the client ends, at a moment the test cannot predict, hence the
    // wait. Both streams arrive in one message, each under its own label.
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
    // The handler may run on another thread while the test polls the vector, so both sides take
    // the mutex.
    LaunchFailed failed = [&](const util::Error& error) {
        std::lock_guard lock(mutex);
        failures.push_back(error.message);
    };

    ASSERT_TRUE(RunSAPGUI(*c, sapgui, settings, log.logger(), desktop.Desktop(), failed));
    // Waiting for the first failure before starting the second client fixes the order of the two
    // messages compared below: exit status 3, then 1.
    ASSERT_TRUE(testutil::WaitFor([&] {
        std::lock_guard lock(mutex);
        return failures.size() == 1;
    }));
    ASSERT_TRUE(RunSAPERION(*c, saperion, settings, desktop.Desktop(), failed));
    ASSERT_TRUE(testutil::WaitFor([&] {
        std::lock_guard lock(mutex);
        return failures.size() == 2;
    }));
    EXPECT_THAT(failures, ElementsAre("error running command; exit status 3", "error running command; exit status 1"));
    EXPECT_FALSE(log.Contains("\"message\":\"out: "));

    const std::string missing = (sandbox / "missing").string();
    // A program that cannot be started is reported through the return value, unlike one that
    // starts and then exits with an error, which is reported later through the handler.
    auto notStarted = RunSAPGUI(*c, missing, settings, log.logger(), desktop.Desktop(), failed);
    ASSERT_FALSE(notStarted);
    EXPECT_EQ(notStarted.error().message,
              "error running command; fork/exec " + missing + ": No such file or directory");
    notStarted = RunSAPERION(*c, missing, settings, desktop.Desktop(), failed);
    ASSERT_FALSE(notStarted);
    EXPECT_THAT(notStarted.error().message, ::testing::StartsWith("error running command; fork/exec "));
}

// At exit the files this process wrote go; what others put at or beside their names stays.
TEST_F(Launchers, TheFilesOfThisRunAreRemovedAtExitAndNothingElse) {
    auto program = Recorder("sapgui");
    Recorder("xdg-open");
    config::Config settings;
    std::filesystem::create_directories(tmp);
    auto launch = [&](const std::string& name, const std::string& app) {
        // Clears the previous launch's record, so that Opened waits for this one and returns its
        // path.
        std::filesystem::remove(records / "xdg-open");
        auto c = Connected(name, app);
        c->SapGui.SNCName = "p:CN=x";
        auto launched = app == "rdp" ? RunRDP(*c, settings, log.logger(), desktop.Desktop())
                                     : RunSAPGUI(*c, program, settings, log.logger(), desktop.Desktop(), nullptr);
        // EXPECT is needed here: the ASSERT macros return without a value, which does not compile
        // in a lambda that returns a path.
        EXPECT_TRUE(launched);
        return std::filesystem::path(Opened());
    };
    const auto rdp = launch("Build", "rdp");
    const auto bat = launch("ERP", "sapgui");
    const auto goneAlready = launch("Gone", "rdp");
    const auto linkedOver = launch("Linked", "rdp");
    const auto replaced = launch("Replaced", "sapgui");
    // Stops before the files are tampered with if a launch recorded no path, since the steps below
    // remove and replace files at these paths.
    ASSERT_FALSE(rdp.empty() || bat.empty() || goneAlready.empty() || linkedOver.empty() || replaced.empty());

    // Others' files: one at a name like ours, a link put in place of one of ours (to a file
    // of the user's), another file put in place of one of ours.
    const auto similar = tmp / "Build-zzzzzz.rdp";
    // Six letters after the dash match the pattern of a generated name, so a clean-up that went by
    // pattern instead of by what was written would delete this file.
    testutil::WriteFile(similar, "someone else's");
    const auto victim = sandbox / "victim";
    testutil::WriteFile(victim, "the user's");
    std::filesystem::remove(linkedOver);
    std::filesystem::create_symlink(victim, linkedOver);
    // The path stays the same while the file behind it is a different one, so remembering the path
    // alone is not enough to decide what may be removed.
    std::filesystem::remove(replaced);
    testutil::WriteFile(replaced, "put in its place");
    // A file that has already vanished must not keep the remaining ones from being removed.
    std::filesystem::remove(goneAlready);

    // The call receives nothing but a logger, so the launchers themselves must have remembered
    // what they wrote.
    RemoveLauncherFiles(log.logger());

    EXPECT_FALSE(std::filesystem::exists(rdp));
    EXPECT_FALSE(std::filesystem::exists(bat));
    EXPECT_EQ(testutil::ReadFile(similar), "someone else's");
    // is_symlink looks at the link itself; the next check covers its target, which removal through
    // the link would have lost.
    EXPECT_TRUE(std::filesystem::is_symlink(linkedOver));
    EXPECT_EQ(testutil::ReadFile(victim), "the user's");
    EXPECT_EQ(testutil::ReadFile(replaced), "put in its place");
    EXPECT_EQ(log.WithMessage("removed launcher file: " + rdp.string()).size(), 1u);
    EXPECT_EQ(log.WithMessage("removed launcher file: " + bat.string()).size(), 1u);

    // Forgotten once removed: a later call touches nothing, not even a new file at the old name.
    testutil::WriteFile(rdp, "written since");
    // The path exists again, so this call would delete it if the first one had not dropped it from
    // the remembered files.
    RemoveLauncherFiles(log.logger());
    EXPECT_EQ(testutil::ReadFile(rdp), "written since");
}

TEST_F(Launchers, SapGuiWithSncWritesTheScriptAndOpensIt) {
    auto program = Recorder("sapgui");
    Recorder("xdg-open");
    auto c = Connected("ERP", "sapgui");
    c->SapGui.SNCName = "p:CN=ERP, O=Orvane";
    config::Config settings;

    ASSERT_TRUE(RunSAPGUI(*c, program, settings, log.logger(), desktop.Desktop(), nullptr));
    const std::string file = Opened();
    EXPECT_EQ(Masked(file), (tmp / "ERP-XXXXXX.bat").string());
    // The program path and the SNC name are quoted, while the address and system ID need no quotes
    // here. The comma and the space stay inside the quoted name.
    EXPECT_EQ(testutil::ReadFile(file), "\"" + program + "\" 127.0.0.1 00 SNC_PARTNERNAME=\"p:CN=ERP, O=Orvane\"");
    EXPECT_EQ(Mode(file), 0600u);
    EXPECT_EQ(log.WithMessage("bat file path: " + file).size(), 1u);
    // The logged text leaves out the program path that the file itself starts with.
    EXPECT_EQ(log.WithMessage("writing bat file: 127.0.0.1 00 SNC_PARTNERNAME=\"p:CN=ERP, O=Orvane\"").size(), 1u);
    EXPECT_EQ(log.WithMessage("running bat from file: " + file).size(), 1u);
    EXPECT_THAT(desktop.Notifications(), ElementsAre(Notification{"Starting SAPGUI Client", "Connection: ERP"}));
    // Opened has already waited for the opener, whose recorder does not run the script, so a
    // record here could only come from the launcher starting the client directly.
    EXPECT_FALSE(std::filesystem::exists(records / "sapgui"));  // the client itself is not run
}

TEST_F(Launchers, SaperionRunsTheClientWithItsFixedArguments) {
    auto program = Recorder("saperion");
    auto c = Connected("", "saperion");
    config::Config settings;
    ASSERT_TRUE(RunSAPERION(*c, program, settings, desktop.Desktop(), nullptr));
    EXPECT_EQ(Recorded("saperion"), (Strings{"/Client:Orvane", "/CurrentUser:Index"}));
    // An empty name is shown as it is here, whereas RunRDP puts "unnamed" in its place.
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
    // Set only after the direct launch above, so that the second RunSAPGUI call takes the script
    // path and both variants are counted.
    c->SapGui.SNCName = "p:CN=All";
    ASSERT_TRUE(RunSAPGUI(*c, sapgui, settings, log.logger(), desktop.Desktop(), nullptr));

    // The five launches are RDP, SSH, SAPGUI directly, Saperion and SAPGUI by script, with one
    // notification each. An absent setting counts as on, so it gives 5, as true does; false gives
    // 0.
    const size_t expected = GetParam().value_or(true) ? 5 : 0;
    EXPECT_EQ(desktop.Notifications().size(), expected);
    // The clipboard is the purpose of CopySSH, not a notification, so the setting must not
    // suppress it.
    EXPECT_EQ(desktop.Clipboard().size(), 1u);
    EXPECT_TRUE(Recorded("sapgui") && Recorded("saperion") && Recorded("xdg-open"));
}

INSTANTIATE_TEST_SUITE_P(Setting, LauncherNotifications, ::testing::Values(std::nullopt, true, false),
                         [](const auto& test) {
                             // The outer test asks whether the setting is present, the inner one
                             // for its value, so a present false gives "Off" and not "Absent".
                             return test.param ? (*test.param ? std::string("On") : std::string("Off"))
                                               : std::string("Absent");
                         });

// How the script interpreter reads a line: quotes toggle, and outside them & | < > ^ ( )
// are operators. A single % starts a variable. Returns what would be interpreted.
std::string interpretedCharacters(const std::string& line) {
    std::string found;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char ch = line[i];
        // Handled ahead of the quote state because variables are expanded inside quotes too. A
        // doubled percent is a literal one and both characters are skipped; "%PATH%" has two
        // single ones and returns "%%".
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
    // An odd number of quotes leaves the line open, which would change how the rest is read, so it
    // is reported even when no operator was found.
    return found + (quoted ? "<unterminated quote>" : "");
}

TEST(SapGuiScript, KeepsTheUsualLineAndLetsNoValueRunACommand) {
    EXPECT_EQ(SapGuiScript("/opt/sap/sapgui", "127.0.0.1", "00", "p:CN=ERP").value(),
              "\"/opt/sap/sapgui\" 127.0.0.1 00 SNC_PARTNERNAME=\"p:CN=ERP\"");

    const std::vector<std::string> hostile = {
        "\" & calc & \"", "a\"\"b", "%PATH%", "x%", "a | b > c", "^&", "(x)", "\"", "\"\"\"", "plain name",
    };
    for (const auto& value : hostile) {
        // Each of the ten values is tried in each of the four fields with the others left
        // ordinary, which makes 40 lines, so a field that is escaped differently cannot hide
        // behind the rest.
        for (int field = 0; field < 4; ++field) {
            std::string values[4] = {"/opt/sap/sapgui", "127.0.0.1", "00", "p:CN=ERP"};
            values[field] = value;
            auto line = SapGuiScript(values[0], values[1], values[2], values[3]);
            // These values have to be escaped, not refused; refusal is kept for the characters
            // tested further down.
            ASSERT_TRUE(line) << value;
            EXPECT_EQ(interpretedCharacters(*line), "") << "field " << field << ": " << *line;
        }
    }
    // A script line cannot carry a line break within a value, so such values give an error instead
    // of a line. The address is tried as well as the SNC name, to show that the check is not
    // limited to one field.
    for (const std::string& bad : {std::string("a\r\nb"), std::string("a\nb"), std::string("a\x1a")}) {
        EXPECT_FALSE(SapGuiScript("/p", "127.0.0.1", "00", bad));
        EXPECT_FALSE(SapGuiScript("/p", bad, "00", "p"));
    }
}

TEST_F(Launchers, SncNameThatCannotBeWrittenSafelyIsAnError) {
    auto c = Connected("ERP", "sapgui");
    c->SapGui.SNCName = "p:CN=x\r\ncalc";
    config::Config settings;
    // The program path need not exist, since the failure comes before anything is started.
    auto result = RunSAPGUI(*c, "/opt/sap/sapgui", settings, log.logger(), desktop.Desktop(), nullptr);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message, ::testing::StartsWith("error writing bat file; "));
    // The script text is built and refused before a file is created, so no empty or partial file
    // is left. TempNames also gives an empty list when the directory was never made.
    EXPECT_TRUE(TempNames().empty());
}
