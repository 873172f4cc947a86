// The main view drawn for real (OpenGL on Mesa's software renderer) on a private Xvfb: the
// tree, the list and the row buttons on the dark theme. The picture is kept as
// main-view.png in ZTNA_SCREENSHOT_DIR when that is set. Skipped without Xvfb.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
    for (const Row& row : {Row{"Build server", "ssh", {"prod/linux"}, connections::StatusConnected},
                           Row{"ERP", "sapgui", {"prod/sap"}, connections::StatusStopped},
                           Row{"Jump host", "rdp", {"prod/rdp", "ops"}, connections::StatusConnected},
                           Row{"Metrics", "tcp", {"ops"}, connections::StatusStopped}}) {
        auto c = std::make_shared<connections::Connection>();
        c->Name = row.name;
        c->AppType = row.type;
        c->ZTNAUrl = std::string(row.name) + ".orvane.example";
        c->Tags = row.tags;
        c->ConnectionStatus = row.status;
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
    EXPECT_EQ(driver.FindAll("Start").size(), 2u);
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
    window->Close();
}

}  // namespace
}  // namespace ui
