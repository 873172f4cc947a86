// A destination row telling why its tunnel failed and when it is tried again: headless with real
// tunnels of the fake tunnel program and the client's own reconnection (real timer), and drawn
// for real on a private Xvfb with the hint open (failed-row.png in ZTNA_SCREENSHOT_DIR).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>

#include "real_window.h"
#include "ui_fixture.h"
#include "support/testutil.h"
#include "toolkit/loop.h"
#include "toolkit/screenshot.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"
#include "toolkit/tooltip.h"
#include "tunnel/manual_timer.h"
#include "tunnel/tunnel_fixture.h"
#include "ui/app.h"
#include "ui/connection_output.h"
#include "ui/destinations.h"
#include "ui/main_window.h"
#include "ui/tunnel_supervision.h"

namespace ui {
namespace {

using connections::Connection;
using connections::ConnectionPtr;
using toolkit::testing::Driver;

// The destination list on its own, all destinations shown.
toolkit::WidgetPtr destinationsPanel(const data::ApplicationOptions& app) {
    // Each call makes its own list, tree and filter, so no selection or filter carries over from a
    // panel built earlier.
    DestinationsPanelOptions options;
    options.List = std::make_shared<toolkit::List>();
    options.NavTree = std::make_shared<NavTreeConstruct>();
    options.Filter = std::make_shared<connections::FilterInfo>();
    return Destinations(app, options);
}

// Adds to the common fixture what these tests share: destinations with a fixed local port, the
// list as the window's content, and waiting by drawing frames. A test's own connection pointer is
// declared after the fixture and so is released before the destructor below counts the owners.
struct Fixture : uitest::UiFixture {
    ~Fixture() {
        // A tunnel that failed has no stopped state to wait for: wait until its watchdog lets go.
        for (auto& [id, c] : list->Connections) {
            // The pending try is cancelled before the program is killed, so that its end does not
            // lead to another start. Cmd is null for a destination that was never started, and the
            // result of Kill is ignored because the program may have ended already.
            c->CancelReconnect();
            if (c->Cmd) (void)c->Cmd->Kill();
        }
        // A second loop, so that all tunnels are told to end before the first wait. A count of 1
        // means that only the list still holds the connection.
        for (auto& [id, c] : list->Connections) testutil::WaitFor([&] { return c.use_count() == 1; });
    }

    // The name is also the key in the list, so adding the same name again replaces the earlier
    // entry. Nothing is started until the test taps the button.
    ConnectionPtr Add(const std::string& name, int port) {
        auto c = std::make_shared<Connection>();
        c->Name = name;
        c->ZTNAUrl = name + "-tcp.orvane.test";
        c->AppType = "tcp";
        c->ManualIP = "127.0.0.1";
        c->ManualPort = std::to_string(port);
        list->Connections[name] = c;
        return c;
    }

    void ShowMain() {
        container->SetObjects({destinationsPanel(app)});
        driver.Frame(2);
    }

    // Draws frames (which run the work handed to the interface thread) until `shown` holds.
    bool FramesUntil(const std::function<bool()>& shown) {
        // The frame comes before the question, so the condition is asked about what was just
        // drawn.
        return testutil::WaitFor([&] {
            driver.Frame();
            return shown();
        });
    }
    // The state icon's hint (buttons have hints of their own).
    std::string Hint() const {
        // The kind alone would also match the buttons' hints; the source has to be a Tooltip
        // widget as well. The first match is returned, so this suits tests with a single row.
        for (const auto& hit : driver.Hits()) {
            if (hit.Kind == "tooltip" && dynamic_cast<toolkit::Tooltip*>(hit.Source)) return hit.Text;
        }
        return {};
    }
};

// Follows one tunnel through its whole life: connected, dropped, waiting, connected again, stopped
// by the user. The notification and log counts at the end cover all of these steps together.
TEST(TunnelFailureRow, ShowsTheCauseAsTheIconsHintAndTheWaitBeforeTheNextTry) {
    Fixture f;
    f.settings->SetReconnectDroppedTunnels(true);
    auto tunnels = superviseTunnels(f.driver.Window(), f.settings, f.app.Log);
    const int port = tunneltest::FreePort();
    auto c = f.Add("Files", port);
    f.ShowMain();
    EXPECT_EQ(f.Hint(), "");

    ASSERT_TRUE(f.driver.Tap("Start"));
    ASSERT_TRUE(f.FramesUntil([&] { return f.driver.Shows("Stop"); }));
    // Kept to tell the second tunnel process from the first after the reconnection.
    const pid_t first = c->Cmd->Pid();
    ASSERT_EQ(::kill(first, SIGUSR1), 0);

    // The expected text has two parts joined by a line break: how the program ended, then the
    // error line it printed. The hint and the notification both have to carry it unchanged.
    const std::string dropped =
        "The tunnel program ended unexpectedly (exit status 1).\nERR lost the connection to the edge";
    // The real timer runs here, so this text is on screen for about a second only and has to be
    // caught while frames are being drawn.
    ASSERT_TRUE(f.FramesUntil([&] { return f.driver.Shows("Reconnecting in 1 s"); }));
    EXPECT_EQ(f.Hint(), dropped);
    ASSERT_EQ(f.driver.App()->SentNotifications().size(), 1u);
    EXPECT_EQ(f.driver.App()->SentNotifications()[0].Title, "Files disconnected");
    EXPECT_EQ(f.driver.App()->SentNotifications()[0].Content, dropped);

    // The try after a second connects again: the wait and the hint are gone.
    ASSERT_TRUE(f.FramesUntil([&] {
        // Stop alone proves nothing, since the button says so during the wait too. The connected
        // status together with a new process ID shows that a second tunnel is up.
        return c->GetStatus() == connections::StatusConnected && c->Cmd->Pid() != first && f.driver.Shows("Stop");
    }));
    EXPECT_FALSE(f.driver.Shows("Reconnecting in 1 s"));
    EXPECT_EQ(f.Hint(), "");

    // Stopped by the user: no hint, no try, no notification.
    ASSERT_TRUE(f.driver.Tap("Stop"));
    // With only two owners left, the code watching the tunnel has let go of the connection, so the
    // checks below do not run ahead of it.
    ASSERT_TRUE(f.FramesUntil([&] { return c.use_count() == 2 && f.driver.Shows("Start"); }));  // the list and us
    f.driver.Frame(2);
    EXPECT_EQ(f.Hint(), "");
    EXPECT_EQ(f.driver.App()->SentNotifications().size(), 1u);
    // One entry for the whole test: the drop caused a try, the user's stop did not.
    EXPECT_EQ(f.log.WithMessage("reconnecting").size(), 1u);
}

// The connect button of a row waiting to reconnect says Stop, and ends the wait.
TEST(TunnelFailureRow, StopEndsTheWaitBeforeTheNextTry) {
    Fixture f;
    // Time stands still in this test: the clock is never moved on, so the row stays in its wait
    // until Stop is tapped. It is declared before the reconnector, whose timer uses its state.
    tunneltest::ManualClock clock;
    connections::Reconnector::Options options;
    options.Binary = [] { return tunneltest::kFake; };
    options.Enabled = [] { return true; };
    // Hands the reconnector's work to the interface thread, where the frames drawn by the test run
    // it.
    options.Post = [](std::function<void()> task) { toolkit::RunOnMain(std::move(task)); };
    auto tunnels =
        std::make_shared<connections::Reconnector>(options, std::make_unique<tunneltest::ManualTimer>(clock.state));
    // Takes the place of superviseTunnels, so that the manual timer can be used.
    connections::SetTunnelObserver(tunnels);
    auto c = f.Add("Files", tunneltest::FreePort());
    f.ShowMain();
    ASSERT_TRUE(f.driver.Tap("Start"));
    ASSERT_TRUE(f.FramesUntil([&] { return f.driver.Shows("Stop"); }));
    ASSERT_EQ(::kill(c->Cmd->Pid(), SIGUSR1), 0);
    ASSERT_TRUE(f.FramesUntil([&] { return f.driver.Shows("Reconnecting in 1 s"); }));
    EXPECT_FALSE(f.driver.Shows("Start"));

    ASSERT_TRUE(f.driver.Tap("Stop"));
    f.driver.Frame(2);
    EXPECT_TRUE(f.driver.Shows("Start"));
    EXPECT_FALSE(f.driver.Shows("Reconnecting in 1 s"));
    // The timer itself has to be gone, not just the text in the row; a timer left behind could
    // start the tunnel after the user stopped it.
    EXPECT_EQ(clock.Pending(), 0u);
    // The observer is set for the whole process, so it is cleared to keep this reconnector out of
    // the tests that follow.
    connections::SetTunnelObserver({});
}

TEST(TunnelFailureRow, AFixedPortInUseIsNamedAndNotTriedAgain) {
    Fixture f;
    // Reconnection is switched on, so what prevents another try below is the kind of failure and
    // not the setting.
    f.settings->SetReconnectDroppedTunnels(true);
    auto tunnels = superviseTunnels(f.driver.Window(), f.settings, f.app.Log);
    // Port 0 lets the system choose a free port. The listener keeps it taken for the rest of the
    // test, and the destination is then given the same number.
    auto holder = tunneltest::Listener::Bind("127.0.0.1", 0);
    ASSERT_TRUE(holder);
    auto c = f.Add("Files", holder->port);
    f.ShowMain();

    ASSERT_TRUE(f.driver.Tap("Start"));
    const std::string taken = "Local port " + std::to_string(holder->port) + " is already used by another program.";
    ASSERT_TRUE(f.FramesUntil([&] { return c.use_count() == 2 && f.Hint() == taken; }));  // the list and us
    // Two more frames give a wrongly planned try the chance to show up before the row is checked.
    f.driver.Frame(2);
    EXPECT_TRUE(f.driver.Shows("Start"));
    EXPECT_FALSE(f.driver.Shows("Reconnecting in 1 s"));
    EXPECT_TRUE(f.driver.App()->SentNotifications().empty());  // it never connected
}

// Builds the output view twice for the same connection, without and then with a cause. No tunnel
// is started, so port 1 is never opened.
TEST(TunnelFailureInfo, TheCauseHasALineOfItsOwnBelowTheStatus) {
    Fixture f;
    auto c = f.Add("Files", 1);
    for (const std::string& cause : {std::string(), std::string("Local address 127.0.0.5 is not available on this "
                                                                "computer.")}) {
        // Set before the view is built, so the view has to read the failure from the connection as
        // it stands.
        c->SetFailure(
            {.Kind = cause.empty() ? connections::FailureKind::None : connections::FailureKind::AddressMissing,
             .Text = cause});
        f.container->SetObjects({showConnectionOutput(f.app, c)});
        f.driver.Frame(2);
        auto status = f.driver.Find("Connection Status: 0", "label");
        ASSERT_TRUE(status);
        std::vector<std::string> below;
        for (const auto& hit : f.driver.Hits()) {
            // A label counts as below when its top is at or past the status line's bottom edge:
            // for a status at Y 100 and 20 high, from Y 120 on.
            if (hit.Kind == "label" && hit.Area.Y >= status->Area.Y + status->Area.Height) below.push_back(hit.Text);
        }
        // The whole list is compared, so without a cause there may be no empty line either, and
        // with one it appears exactly once.
        EXPECT_EQ(below, cause.empty() ? std::vector<std::string>{} : std::vector<std::string>{cause});
    }
}

TEST(TunnelFailureRowScreenshot, TheHintOpensOverTheStateIcon) {
    SKIP_WITHOUT_XVFB();
    uitest::RealWindow real;
    ASSERT_EQ(real.Open(), "");
    auto window = real.NewWindow(kMainWindowTitle, {800, 400});
    auto settings = real.settings;
    auto list = std::make_shared<connections::ConnectionList>();
    auto failed = std::make_shared<Connection>();
    failed->Name = "File server";
    failed->AppType = "rdp";
    failed->ZTNAUrl = "files-rdp.orvane.example";
    // The failure and the wait are set by hand, so both states can be drawn without a tunnel
    // program or a timer.
    failed->SetFailure({.Kind = connections::FailureKind::PortTaken,
                        .Text = "Local port 2001 is already used by another program.",
                        .IP = "127.0.0.1",
                        .Port = "2001"});
    list->Connections["1"] = failed;
    auto waiting = std::make_shared<Connection>();
    waiting->Name = "Metrics";
    waiting->AppType = "tcp";
    waiting->ZTNAUrl = "metrics-tcp.orvane.example";
    waiting->SetReconnectingIn(8);
    list->Connections["2"] = waiting;
    resetMainTables();
    auto container = toolkit::NewStack();
    data::ApplicationOptions options{window, container, list, nullptr, settings, std::make_shared<xlog::Logger>()};
    container->SetObjects({destinationsPanel(options)});
    window->SetContent(container);
    window->Show();
    // As many frames as Keep draws, so that this picture is as settled as the later one and
    // differs from it by the hint.
    for (int i = 0; i < 5; ++i) toolkit::detail::WindowLoop::Frame(*window);
    auto before = window->Capture();
    ASSERT_TRUE(before);

    toolkit::testing::Driver driver(real.app, window);
    driver.Frame();
    // The hit is there even while the hint is closed, and its area is that of the icon; its centre
    // is where the pointer goes.
    std::optional<toolkit::Hit> hint = driver.Find("Local port 2001 is already used by another program.", "tooltip");
    ASSERT_TRUE(hint);
    EXPECT_TRUE(driver.Shows("Reconnecting in 8 s"));
    driver.MoveMouse({hint->Area.X + hint->Area.Width / 2, hint->Area.Y + hint->Area.Height / 2});
    // The frames drawn by Keep let the window take in the pointer's move and open the hint before
    // the capture.
    auto shot = real.Keep(*window, "failed-row.png");
    ASSERT_TRUE(shot);

    // The hint's box appears beside the pointer: pixels right of and below the icon change.
    int changed = 0;
    // The compared area starts at the icon's left and bottom edges, so a change in the icon itself
    // does not count. It is at most 300 x 60, that is 18000 pixels, and is cut off at the
    // picture's border.
    const int x0 = static_cast<int>(hint->Area.X), y0 = static_cast<int>(hint->Area.Y + hint->Area.Height);
    for (int y = y0; y < std::min(shot->Height, y0 + 60); ++y) {
        for (int x = x0; x < std::min(shot->Width, x0 + 300); ++x) {
            if (toolkit::PixelAt(*shot, x, y) != toolkit::PixelAt(*before, x, y)) ++changed;
        }
    }
    EXPECT_GT(changed, 500);
    // Both connections drop their refresh callbacks before the window closes, so that neither
    // calls into the list afterwards.
    failed->SetRefresh({});
    waiting->SetRefresh({});
    window->Close();
}

}  // namespace
}  // namespace ui
