// A destination's output, headless over the real widgets with real tunnels of the fake tunnel
// program: the information dialog, output windows of their own, what reaches them later, and
// the launch button's clipboard, notifications and error lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/quiet_stdout.h"
#include "support/testutil.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"
#include "tunnel/probe_servers.h"
#include "tunnel/tunnel_fixture.h"
#include "ui/actions.h"
#include "ui/connection_output.h"
#include "xlog/stderr_capture.h"

namespace ui {
namespace {

using connections::Connection;
using connections::ConnectionPtr;
using testing::HasSubstr;
using testing::Not;
using toolkit::testing::Driver;

struct Fixture {
    testutil::TempDir dir;
    testutil::LogCapture log{xlog::Level::Debug};
    std::shared_ptr<config::Config> settings = std::make_shared<config::Config>();
    Driver driver{{800, 600}};
    data::ApplicationOptions app;
    std::vector<ConnectionPtr> started;

    Fixture() {
        settings->dir = dir.str() + "/";
        settings->file = "config.yaml";
        settings->Cloudflared = config::Cloudflared{.Binary = tunneltest::kFake};
        app = {driver.Window(),
               toolkit::NewStack(),
               std::make_shared<connections::ConnectionList>(),
               nullptr,
               settings,
               std::make_shared<xlog::Logger>(log.logger())};
        driver.SetContent(app.MainWindowContainer);
    }
    ~Fixture() {
        for (auto& c : started) {
            if (c->Cmd) (void)c->Cmd->Kill();
            testutil::WaitFor([&] { return c->GetStatus() == connections::StatusStopped; });
        }
    }

    ConnectionPtr Destination(const std::string& name, const std::string& type = "tcp") {
        auto c = std::make_shared<Connection>();
        c->Name = name;
        c->ZTNAUrl = name + ".example";
        c->AppType = type;
        c->ManualIP = "127.0.0.1";
        c->ManualPort = std::to_string(tunneltest::FreePort());
        return c;
    }

    // A destination whose fake tunnel reported its listener.
    ConnectionPtr Connected(const std::string& name) {
        auto c = Destination(name);
        started.push_back(c);
        EXPECT_TRUE(c->StartCmd(tunneltest::kFake, log.logger()));
        EXPECT_TRUE(testutil::WaitFor([&] { return c->GetStatus() == connections::StatusConnected; }));
        return c;
    }

    // Makes the tunnel print more: every accepted connection logs a request dump. The tunnel
    // reports its listener before it binds, so the first attempts may be refused.
    static bool Poke(const Connection& c) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(std::stoi(c.Port)));
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        return testutil::WaitFor([&] {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            return connected;
        });
    }

    // The text logs the main window's dialogs show, bottom dialog first.
    std::vector<toolkit::TextLog*> DialogLogs() const {
        std::vector<toolkit::TextLog*> logs;
        for (const auto& hit : driver.Hits()) {
            if (hit.Kind == "text-log") logs.push_back(dynamic_cast<toolkit::TextLog*>(hit.Source));
        }
        return logs;
    }

    // Draws frames until every view shows the whole captured text and `text` is in it.
    // A bound well beyond an idle host's second: a flood through a busy 2-core host took over ten.
    bool AllShow(const Connection& c, const std::vector<toolkit::TextLog*>& views, const std::string& text) {
        return testutil::WaitFor(
            [&] {
                driver.Frame();
                const std::string whole = c.TerminalLogs->Text();
                if (whole.find(text) == std::string::npos) return false;
                for (auto* view : views) {
                    if (view->Text() != whole) return false;
                }
                return true;
            },
            std::chrono::seconds(60));
    }
};

TEST(ConnectionInfoTest, TitleCloseAndTheStatusWhenItWasBuilt) {
    struct Case {
        const char* name;
        bool connect;
        const char* label;
    };
    for (const Case& c :
         {Case{"connected", true, "Connection Status: 2"}, Case{"stopped", false, "Connection Status: 0"}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto d = c.connect ? f.Connected("box") : f.Destination("box");
        showConnectionInfo(f.app, d)();
        f.driver.Frame(2);
        EXPECT_TRUE(f.driver.Find("box Info", "dialog-title"));
        EXPECT_TRUE(f.driver.Find(c.label, "label"));
        // The number is the stored form; the words beside it are for the reader.
        const std::string words = c.connect ? "(connected on 127.0.0.1:" + d->ManualPort + ")" : "(not running)";
        EXPECT_TRUE(f.driver.Find(words, "label")) << words;
        EXPECT_TRUE(f.driver.FindIcon(toolkit::Icon::RestoreWindow, "button"));
        EXPECT_TRUE(f.driver.Find("Show the output of box in a window of its own", "tooltip"));
        ASSERT_EQ(f.driver.Window()->Dialogs().size(), 1u);
        auto logs = f.DialogLogs();
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0]->Text(), d->TerminalLogs->Text());

        // The label keeps the state it was built with.
        (void)d->SetState(connections::StatusFailed);
        f.driver.Frame(2);
        EXPECT_TRUE(f.driver.Find(c.label, "label"));

        ASSERT_TRUE(f.driver.Tap("Close", "button"));
        f.driver.Frame();
        EXPECT_TRUE(f.driver.Window()->Dialogs().empty());
    }
}

// A destination of a group has no name: its output window is named by its URL, not left blank.
TEST(ConnectionInfoTest, TheOutputWindowOfANamelessDestinationIsTitledWithItsURL) {
    Fixture f;
    auto d = f.Destination("");
    d->ZTNAUrl = "ledger-rdp.orvane.example";
    auto window = showOutputWindow(f.driver.Window(), d);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->Title(), "ledger-rdp.orvane.example");
    window->Close();
}

TEST(ConnectionInfoTest, TwoDialogsAndAWindowAllShowEveryLaterLine) {
    Fixture f;
    auto d = f.Connected("box");
    showConnectionInfo(f.app, d)();
    showConnectionInfo(f.app, d)();
    f.driver.Frame(2);
    ASSERT_EQ(f.driver.Window()->Dialogs().size(), 2u);
    ASSERT_TRUE(f.driver.TapIcon(toolkit::Icon::RestoreWindow, "button"));
    f.driver.Frame();

    const auto& windows = f.driver.App()->Windows();
    ASSERT_EQ(windows.size(), 2u);
    auto output = windows[1];
    EXPECT_EQ(output->Title(), "box");
    EXPECT_TRUE(output->Shown());
    EXPECT_EQ(output->GetSize().Width, 600);
    EXPECT_EQ(output->GetSize().Height, 400);
    auto* windowLog = dynamic_cast<toolkit::TextLog*>(output->Content().get());
    ASSERT_NE(windowLog, nullptr);  // its only content
    auto views = f.DialogLogs();
    ASSERT_EQ(views.size(), 2u);
    views.push_back(windowLog);
    EXPECT_EQ(d->TerminalLogs->ViewCount(), 3u);

    ASSERT_TRUE(Fixture::Poke(*d));
    EXPECT_TRUE(f.AllShow(*d, views, "DBG Websocket request: GET / HTTP/1.1"));
    // The end of the output reaches them too.
    ASSERT_TRUE(d->StopCmd());
    ASSERT_TRUE(testutil::WaitFor([&] { return f.log.Contains("tunnel is closed"); }));
    const std::string whole = d->TerminalLogs->Text();
    ASSERT_THAT(whole, testing::EndsWith("\n\n"));
    EXPECT_TRUE(f.AllShow(*d, views, whole));
}

// A tunnel that floods its output: the destination keeps only the tail, and so does every view
// open during the flood.
TEST(ConnectionInfoTest, AFloodLeavesTheTailInTheCaptureAndInEveryView) {
    Fixture f;
    testutil::QuietStdout quiet;  // every line is echoed there
    tunneltest::EnvVar flood("FAKE_TUNNEL_FLOOD", "30000");
    auto d = f.Destination("box");
    showConnectionInfo(f.app, d)();
    f.driver.Frame(2);
    auto window = showOutputWindow(f.driver.Window(), d);
    ASSERT_TRUE(window);
    auto views = f.DialogLogs();
    ASSERT_EQ(views.size(), 1u);
    views.push_back(dynamic_cast<toolkit::TextLog*>(window->Content().get()));
    ASSERT_NE(views.back(), nullptr);

    f.started.push_back(d);
    ASSERT_TRUE(d->StartCmd(tunneltest::kFake, f.log.logger()));
    ASSERT_TRUE(f.AllShow(*d, views, " DBG flood line 29999 of 30000 "));
    const std::string whole = d->TerminalLogs->Text();
    ASSERT_THAT(whole, testing::StartsWith("["));
    const uint64_t dropped = std::stoull(whole.substr(1));
    EXPECT_THAT(whole, testing::StartsWith("[" + std::to_string(dropped) + " earlier lines dropped]\n"));
    EXPECT_THAT(whole, Not(HasSubstr(" DBG flood line 0 of 30000 ")));
    // The first line kept follows the last one dropped (the listener line came first).
    const size_t first = whole.find('\n') + 1;
    EXPECT_THAT(whole.substr(first, whole.find('\n', first) - first),
                HasSubstr(" DBG flood line " + std::to_string(dropped - 1) + " of 30000 "));
    for (auto* view : views) {
        EXPECT_LE(view->LineCount(), connections::TerminalLogs::kTailLines + connections::TerminalLogs::kTrimLines + 2);
    }
    window->Close();
}

TEST(ConnectionInfoTest, TextTypedIntoAViewIsOverwrittenByTheNextLine) {
    Fixture f;
    auto d = f.Connected("box");
    showConnectionInfo(f.app, d)();
    f.driver.Frame(2);
    auto logs = f.DialogLogs();
    ASSERT_EQ(logs.size(), 1u);
    auto* view = logs[0];

    ASSERT_TRUE(f.driver.TapWidget(view));
    f.driver.Frame();
    f.driver.Type("typed by hand");
    f.driver.Frame();
    EXPECT_TRUE(view->Editing());
    EXPECT_THAT(view->Text(), HasSubstr("typed by hand"));

    ASSERT_TRUE(Fixture::Poke(*d));
    EXPECT_TRUE(f.AllShow(*d, {view}, "DBG Websocket request"));
    EXPECT_FALSE(view->Editing());
    EXPECT_THAT(view->Text(), Not(HasSubstr("typed by hand")));
}

TEST(ConnectionInfoTest, AClosedViewIsDroppedAndNoLongerFed) {
    struct Case {
        const char* name;
        bool window;  // else the information dialog
    };
    for (const Case& c : {Case{"dialog", false}, Case{"window", true}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto d = f.Destination("box");
        d->TerminalLogs->UpdateAll("before");
        std::shared_ptr<toolkit::TextLog> view;  // kept alive here: only the close may end the feed
        toolkit::WindowPtr window;
        if (c.window) {
            window = showOutputWindow(f.driver.Window(), d);
            ASSERT_TRUE(window);
            view = std::dynamic_pointer_cast<toolkit::TextLog>(window->Content());
        } else {
            showConnectionInfo(f.app, d)();
            f.driver.Frame(2);
            ASSERT_EQ(f.DialogLogs().size(), 1u);
            view = std::static_pointer_cast<toolkit::TextLog>(f.DialogLogs()[0]->shared_from_this());
        }
        ASSERT_TRUE(view);
        EXPECT_EQ(view->Text(), "before\n");
        EXPECT_EQ(d->TerminalLogs->ViewCount(), 1u);

        if (c.window) {
            window->Close();
        } else {
            ASSERT_TRUE(f.driver.Tap("Close", "button"));
        }
        f.driver.Frame();
        // From another thread, as the watchdog adds lines.
        std::thread([&] { d->TerminalLogs->UpdateAll("after"); }).join();
        f.driver.Frame(2);
        EXPECT_EQ(d->TerminalLogs->ViewCount(), 0u);
        EXPECT_EQ(view->Text(), "before\n");
    }
}

TEST(OutputFeedTest, AnAppenderGetsTheCapturedTextOnceAndThenOnlyEachNewLine) {
    connections::TerminalLogs logs;
    logs.UpdateAll("first");
    std::vector<std::string> given;
    std::vector<bool> whole;
    logs.AddAppender([&](std::string_view text, bool all) {
        given.emplace_back(text);
        whole.push_back(all);
        return true;
    });
    logs.UpdateAll("second");
    logs.UpdateAll("");
    EXPECT_EQ(given, (std::vector<std::string>{"first\n", "second\n", "\n"}));
    EXPECT_EQ(whole, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(logs.Text(), "first\nsecond\n\n");
}

// The race the feed is built for: lines arrive on another thread while the user-interface
// thread drains and draws. Every line reaches the view once, in order.
TEST(OutputFeedTest, LinesFromAnotherThreadWhileFramesAreDrawnArriveWholeAndInOrder) {
    Fixture f;
    testutil::QuietStdout quiet;  // every line is echoed there
    auto d = f.Destination("box");
    d->TerminalLogs->UpdateAll("captured before");
    auto window = showOutputWindow(f.driver.Window(), d);
    ASSERT_TRUE(window);
    auto* view = dynamic_cast<toolkit::TextLog*>(window->Content().get());
    ASSERT_NE(view, nullptr);
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 20000; ++i) d->TerminalLogs->UpdateAll("line " + std::to_string(i));
        done = true;
    });
    while (!done) f.driver.Step();
    watchdog.join();
    ASSERT_TRUE(testutil::WaitFor([&] {
        f.driver.Step();
        return view->Text() == d->TerminalLogs->Text();
    }));
    EXPECT_TRUE(view->Text().ends_with("\nline 19999\n"));
    // 20,001 lines were captured: the tail, a line telling how many went before it, the open last line.
    std::lock_guard lock(d->TerminalLogs->Mutex);
    EXPECT_EQ(d->TerminalLogs->Lines + d->TerminalLogs->Dropped, 20001u);
    EXPECT_EQ(view->LineCount(), d->TerminalLogs->Lines + 2);
    window->Close();
}

TEST(AppLaunchTest, SshCopiesTheCommandAndOpensNothing) {
    struct Case {
        const char* name;
        std::optional<bool> notifications;
        size_t notified;
    };
    for (const Case& c : {Case{"notifications on", true, 1}, Case{"setting absent", std::nullopt, 1},
                          Case{"notifications off", false, 0}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.settings->EnableNotifications = c.notifications;
        auto d = f.Destination("box", "ssh");
        d->IP = "127.0.0.1";
        d->Port = "2001";
        appLaunch(f.app, d)();
        f.driver.Frame(2);
        EXPECT_EQ(f.driver.Window()->Clipboard().Content(), "ssh -p 2001 127.0.0.1");
        EXPECT_EQ(f.driver.App()->Windows().size(), 1u);
        EXPECT_TRUE(f.driver.Window()->Dialogs().empty());
        const auto& sent = f.driver.App()->SentNotifications();
        ASSERT_EQ(sent.size(), c.notified);
        if (c.notified) {
            EXPECT_EQ(sent[0].Title, "Copied SSH Info");
            EXPECT_EQ(sent[0].Content, "ssh -p 2001 127.0.0.1");
        }
    }
}

TEST(AppLaunchTest, AFailedLaunchGoesToStandardErrorAndANotificationOnly) {
    testutil::TempDir dir;
    const std::string notADirectory = dir.str() + "/file";
    std::ofstream(notADirectory) << "x";
    struct Case {
        const char* name;
        const char* type;
        std::string program;  // SapGuiPath or SaperionPath
        std::string message;  // the start of the error line's message
        std::string title;
    };
    const std::vector<Case> cases = {
        {"rdp file cannot be written", "rdp", "", "error starting RDP session: error reading stats on directory; ",
         "Error Starting RDP Session"},
        {"sapgui missing", "sapgui", dir.str() + "/no-such-program", "error starting sapgui: error running command; ",
         "Error Launching SAPGUI"},
        {"sapgui ends in failure", "sapgui", "/bin/false",
         "error starting sapgui: error running command; exit status 1", "Error Launching SAPGUI"},
        {"saperion ends in failure", "saperion", "/bin/false",
         "error starting saperion: error running command; exit status 1", "Error Launching SAPERION"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Off: the launchers' own notifications stay away, the failure's is sent all the same.
        f.settings->EnableNotifications = false;
        f.settings->SapGuiPath = c.program;
        f.settings->SaperionPath = c.program;
        testcollector::StderrCapture err;
        tunneltest::EnvVar tmp("TMPDIR", notADirectory + "/sub");
        auto d = f.Destination("box", c.type);
        d->IP = "127.0.0.1";
        d->Port = "2000";
        d->SapGui.SystemID = "00";

        appLaunch(f.app, d)();
        ASSERT_TRUE(testutil::WaitFor([&] {
            f.driver.Frame();
            return !f.driver.App()->SentNotifications().empty();
        }));
        err.Restore();
        const auto& sent = f.driver.App()->SentNotifications();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].Title, c.title);
        const std::string body = c.message.substr(c.message.find(": ") + 2);
        EXPECT_THAT(sent[0].Content, testing::StartsWith(body));
        EXPECT_THAT(err.Text(), HasSubstr("\"level\":\"error\""));
        EXPECT_THAT(err.Text(), HasSubstr("\"message\":\"" + c.message));
        EXPECT_THAT(err.Text(), HasSubstr(sent[0].Content));
        // Not the application logger: the log file and the collector never see it.
        EXPECT_FALSE(f.log.Contains(c.message));
        EXPECT_EQ(d->GetStatus(), connections::StatusStopped);
    }
}

// The label of the main window's dialogs whose text matches `pattern`, after drawing frames
// until one does (the test runs on a worker and hands its sentence over).
std::optional<std::string> dialogLabel(Fixture& f, const std::string& pattern) {
    std::optional<std::string> found;
    testutil::WaitFor([&] {
        f.driver.Frame();
        for (const auto& hit : f.driver.Hits()) {
            if (hit.Kind == "label" && std::regex_match(hit.Text, std::regex(pattern))) found = hit.Text;
        }
        return found.has_value();
    });
    return found;
}

TEST(ConnectionTestButton, TellsTheResultBesideItInANoticeAndANotification) {
    struct Case {
        const char* name;
        bool lookupFails;
        std::string sentence;
    };
    tunneltest::FarEnd far(tunneltest::Far::SshBanner);
    tunneltest::EnvVar target("FAKE_TUNNEL_TARGET", far.Address());
    for (const Case& c :
         {Case{"answered", false, R"(SSH server answered in \d+ ms \(SSH-2\.0-LoopbackSSH_1\.0\))"},
          Case{"gateway failure", true,
               R"(The gateway could not be reached: the host name did not resolve \(after \d+ ms\))"}}) {
        SCOPED_TRACE(c.name);
        std::optional<tunneltest::EnvVar> lookup;
        if (c.lookupFails) lookup.emplace("FAKE_TUNNEL_LOOKUP_FAILS", "127.0.0.53:53");
        Fixture f;
        auto d = f.Destination("db", "ssh");
        f.started.push_back(d);
        showConnectionInfo(f.app, d)();
        f.driver.Frame(2);
        EXPECT_TRUE(f.driver.Find("Not tested yet", "label"));
        ASSERT_TRUE(f.driver.Tap("Test", "button"));

        auto shown = dialogLabel(f, c.sentence);
        ASSERT_TRUE(shown) << "dialog shows no result";
        const auto& notices = f.driver.Window()->Notices();
        ASSERT_FALSE(notices.empty());
        EXPECT_EQ(notices.back().Text, "Test of db: " + *shown);
        const auto& sent = f.driver.App()->SentNotifications();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].Title, "Test of db");
        EXPECT_EQ(sent[0].Content, *shown);
        // The tunnel was started for the test only.
        EXPECT_TRUE(testutil::WaitFor([&] { return d->GetStatus() == connections::StatusStopped; }));

        // A dialog opened later shows the last result.
        ASSERT_TRUE(f.driver.Tap("Close", "button"));
        showConnectionInfo(f.app, d)();
        f.driver.Frame(2);
        EXPECT_TRUE(f.driver.Find(*shown, "label"));
    }
}

}  // namespace
}  // namespace ui
