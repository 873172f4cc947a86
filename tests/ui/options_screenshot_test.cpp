// The options view (General) drawn for real (OpenGL on Mesa's software renderer) on a private
// Xvfb. The picture is kept as options.png in ZTNA_SCREENSHOT_DIR when that is set. Skipped
// without Xvfb.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <expected>
#include <memory>
#include <string>

#include "real_window.h"
#include "support/testutil.h"
#include "toolkit/loop.h"
#include "toolkit/screenshot.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"
#include "ui/app.h"
#include "ui/options_window.h"

namespace ui {
namespace {

TEST(OptionsScreenshotTest, GeneralPanelOnTheDarkTheme) {
    SKIP_WITHOUT_XVFB();
    uitest::RealWindow real;
    ASSERT_EQ(real.Open(), "");
    auto window = real.NewWindow(kMainWindowTitle, {800, 880});  // every section without scrolling
    auto settings = real.settings;
    settings->SapGuiPath = "/opt/sap/sapgui";
    settings->SelfUpdate = config::SelfUpdate{.Channel = "next"};
    settings->LogLevel = "info";
    auto container = toolkit::NewStack();
    data::ApplicationOptions options{window,  container, std::make_shared<connections::ConnectionList>(),
                                     nullptr, settings,  std::make_shared<xlog::Logger>()};
    setOptionsWindow(options);
    window->SetContent(container);
    window->Show();

    auto shot = real.Keep(*window, "options.png");
    ASSERT_TRUE(shot);

    toolkit::testing::Driver driver(real.app, window);
    for (const char* text :
         {"General", "Group Selection", "Support", "Back", "SAPGUI", "sapgui.exe path:", "Preferences",
          "Enable Application Notifications: ", "Advanced", "Config File: ", "config.yaml",
          "Connection File: ", "connections.json", "Update Channel:", "Log Level:"}) {
        EXPECT_TRUE(driver.Find(text)) << text;
    }
    EXPECT_TRUE(driver.Find("info", "select"));
    EXPECT_EQ(driver.FindAll("Save").size(), 3u);
    // Dark background in the bottom right corner.
    const uint32_t corner = toolkit::PixelAt(*shot, shot->Width - 3, shot->Height - 3);
    const int r = static_cast<int>(corner >> 24), g = static_cast<int>((corner >> 16) & 0xff),
              b = static_cast<int>((corner >> 8) & 0xff);
    EXPECT_LT(r + g + b, 150) << std::hex << corner;
    window->Close();
}

}  // namespace
}  // namespace ui
