// The main view drawn for real (OpenGL on Mesa's software renderer) on a private Xvfb: the
// tree, the list and the row buttons on the dark theme. The picture is kept as
// main-view.png in ZTNA_SCREENSHOT_DIR when that is set. Skipped without Xvfb.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "real_window.h"
#include "support/testutil.h"
#include "toolkit/loop.h"
#include "toolkit/screenshot.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"
#include "ui/app.h"
#include "ui/main_window.h"

namespace ui {
namespace {

// Pixels of the focus ring's colour on the band just outside `area`, against the band's length.
double ringCover(const toolkit::Pixels& shot, const toolkit::Rect& area) {
    int ring = 0, band = 0;
    const int x0 = static_cast<int>(area.X) - 4, x1 = static_cast<int>(area.X + area.Width) + 4;
    const int y0 = static_cast<int>(area.Y) - 4, y1 = static_cast<int>(area.Y + area.Height) + 4;
    for (int y = std::max(0, y0); y < std::min(shot.Height, y1); ++y) {
        for (int x = std::max(0, x0); x < std::min(shot.Width, x1); ++x) {
            const bool edge = x < x0 + 4 || x >= x1 - 4 || y < y0 + 4 || y >= y1 - 4;
            if (!edge) continue;
            ++band;
            const uint32_t p = toolkit::PixelAt(shot, x, y);
            const int r = static_cast<int>(p >> 24), g = static_cast<int>((p >> 16) & 0xff),
                      b = static_cast<int>((p >> 8) & 0xff);
            if (r > 220 && g > 170 && g < 230 && b < 120) ++ring;
        }
    }
    return band ? static_cast<double>(ring) / band : 0;
}

TEST(MainViewScreenshotTest, TreeListAndButtonsOnTheDarkTheme) {
    SKIP_WITHOUT_XVFB();
    uitest::RealWindow real;
    ASSERT_EQ(real.Open(), "");
    auto window = real.NewWindow(kMainWindowTitle, {800, 600});
    auto settings = real.settings;
    settings->TagState = "default";
    auto list = std::make_shared<connections::ConnectionList>();
    struct Row {
        const char* name;
        const char* type;
        std::vector<std::string> tags;
        connections::Status status;
    };
    int id = 0;
    const std::string longName = "Finance reporting database of the eastern region (read only)";
    for (const Row& row : {Row{"Build server", "ssh", {"prod/linux"}, connections::StatusConnected},
                           Row{"ERP", "sapgui", {"prod/sap"}, connections::StatusStopped},
                           Row{"Jump host", "rdp", {"prod/rdp", "ops"}, connections::StatusConnected},
                           Row{"Metrics", "tcp", {"ops"}, connections::StatusStopped},
                           Row{longName.c_str(), "tcp", {"ops"}, connections::StatusStopped}}) {
        auto c = std::make_shared<connections::Connection>();
        c->Name = row.name;
        c->AppType = row.type;
        c->ZTNAUrl = std::string(row.name) + ".orvane.example";
        c->Tags = row.tags;
        c->ConnectionStatus = row.status;
        c->IP = "127.0.0.1";
        c->Port = std::to_string(2000 + id);
        if (row.name == longName) {
            c->ZTNAUrl = "finance-reporting-east-readonly-tcp.orvane.example";
            c->SetFailure({.Kind = connections::FailureKind::PortTaken,
                           .Text = "Local port 2004 is already used by another program."});
        }
        list->Connections[std::to_string(++id)] = c;
    }
    resetMainTables();
    auto container = toolkit::NewStack();
    data::ApplicationOptions options{window, container, list, nullptr, settings, std::make_shared<xlog::Logger>()};
    auto view = std::static_pointer_cast<MainView>(mainWindow(options));
    view->NavTree()->OpenAllBranches();
    container->SetObjects({view});
    window->SetContent(container);
    window->Show();

    auto shot = real.Keep(*window, "main-view.png");
    ASSERT_TRUE(shot);

    // What the frame showed: tree, rows with their buttons, the version and Options.
    toolkit::testing::Driver driver(real.app, window);
    for (const char* text : {"All Destinations", "prod", "sap", "rdp", "ops", "Build server", "Metrics", "Options"}) {
        EXPECT_TRUE(driver.Find(text)) << text;
    }
    EXPECT_EQ(driver.FindAll("Stop").size(), 2u);
    EXPECT_EQ(driver.FindAll("Start").size(), 3u);
    // States in words, the failed one with its cause; the long name cut, not over its neighbours.
    EXPECT_TRUE(driver.Find("127.0.0.1:2000", "hyperlink"));
    EXPECT_TRUE(driver.Find("Local port 2004 is already used by another program.", "label"));
    auto name = driver.Find(longName, "label");
    auto url = driver.Find("finance-reporting-east-readonly-tcp.orvane.example", "label");
    ASSERT_TRUE(name && url);
    EXPECT_LE(name->Area.X + name->Area.Width, url->Area.X + 0.5f);
    // Dark background in a corner of the list, light text somewhere in the tree's column.
    const uint32_t corner = toolkit::PixelAt(*shot, shot->Width - 3, shot->Height - 3);
    const int r = static_cast<int>(corner >> 24), g = static_cast<int>((corner >> 16) & 0xff),
              b = static_cast<int>((corner >> 8) & 0xff);
    EXPECT_LT(r + g + b, 150) << std::hex << corner;
    bool light = false;
    for (int y = 0; y < shot->Height / 3 && !light; ++y) {
        for (int x = 0; x < shot->Width / 4 && !light; ++x) light = (toolkit::PixelAt(*shot, x, y) >> 24) > 200;
    }
    EXPECT_TRUE(light);

    // The focus ring, moved by keys only: on a button, on the selected row, on the search entry.
    struct Stop {
        const char* key;
        const char* kind;
        const char* picture;
    };
    for (const Stop& stop : {Stop{"Tab", "button", "focus-button.png"}, Stop{"F6", "list", "focus-row.png"},
                             Stop{"Tab", "entry", "focus-entry.png"}}) {
        SCOPED_TRACE(stop.picture);
        std::optional<toolkit::Hit> focused;
        for (int i = 0; i < 40 && !(focused && focused->Kind == stop.kind); ++i) {
            driver.PressKeyNamed(stop.key);
            focused = window->FocusedHit();
        }
        ASSERT_TRUE(focused && focused->Kind == stop.kind);
        toolkit::Rect area = focused->Area;
        if (focused->Kind == "list") {
            driver.PressKeyNamed("Down");  // the first row, selected: the ring goes round it
            auto row = std::find_if(driver.Hits().begin(), driver.Hits().end(),
                                    [](const toolkit::Hit& h) { return h.Kind == "list-item" && h.Checked; });
            ASSERT_NE(row, driver.Hits().end());
            area = row->Area;
        }
        auto picture = real.Keep(*window, stop.picture);
        ASSERT_TRUE(picture);
        EXPECT_GT(ringCover(*picture, area), 0.15);  // a 2-pixel ring on a 4-pixel band, corners rounded
    }

    // The narrowest window the layout promises: texts cut, buttons whole and in their column;
    // notices over the bottom, an error one in its own colour.
    window->Resize({640, 480});
    window->ShowNotice("Copied 127.0.0.1:2000 to the clipboard");
    window->ShowNotice("Error Starting RDP Session: error running command; no program to open .rdp files",
                       toolkit::NoticeKind::Error);
    ASSERT_TRUE(real.Keep(*window, "main-view-640.png"));
    toolkit::testing::Driver narrow(real.app, window);
    EXPECT_TRUE(narrow.Find("Copied 127.0.0.1:2000 to the clipboard", "notice"));
    float column = -1;
    for (const auto& hit : narrow.Hits()) {
        if (hit.Kind != "button" || (hit.Text != "Start" && hit.Text != "Stop") || hit.Blocked) continue;
        if (column < 0) column = hit.Area.X;
        EXPECT_FLOAT_EQ(hit.Area.X, column) << hit.Text;  // one column whatever the state
        EXPECT_LE(hit.Area.X + hit.Area.Width, 640.0f);
    }
    EXPECT_GE(column, 0.0f);

    // The light variant of the same view: light background, dark text, the notices in their colours.
    real.app->SetThemeVariant(toolkit::ThemeVariant::Light);
    auto bright = real.Keep(*window, "main-view-light.png");
    real.app->SetThemeVariant(toolkit::ThemeVariant::Dark);
    ASSERT_TRUE(bright);
    const uint32_t lightCorner = toolkit::PixelAt(*bright, bright->Width - 3, 3);
    EXPECT_GT((lightCorner >> 24) + ((lightCorner >> 16) & 0xff) + ((lightCorner >> 8) & 0xff), 600u)
        << std::hex << lightCorner;
    window->Close();
}

}  // namespace
}  // namespace ui
