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

#include "support/private_display.h"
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
    if (!testutil::PrivateDisplay::Installed()) GTEST_SKIP() << "no Xvfb";
    testutil::PrivateDisplay display;
    ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", display.Name().c_str(), 1);
    auto app = toolkit::App::New("com.orvane.ztna.screenshot");
    ASSERT_TRUE(app) << app.error();
    setUpApp(**app, xlog::Logger());
    auto window = (*app)->NewWindow(kMainWindowTitle);
    window->Resize({800, 700});  // every section without scrolling

    testutil::TempDir dir;
    auto settings = std::make_shared<config::Config>();
    settings->dir = dir.str() + "/";
    settings->file = "config.yaml";
    settings->ConnectionList = dir.str() + "/connections.json";
    settings->SapGuiPath = "/opt/sap/sapgui";
    settings->SelfUpdate = config::SelfUpdate{.Channel = "next"};
    settings->LogLevel = "info";
    auto container = toolkit::NewStack();
    data::ApplicationOptions options{window,  container, std::make_shared<connections::ConnectionList>(),
                                     nullptr, settings,  std::make_shared<xlog::Logger>()};
    setOptionsWindow(options);
    window->SetContent(container);
    window->Show();

    for (int i = 0; i < 5; ++i) toolkit::detail::WindowLoop::Frame(*window);
    auto shot = window->Capture();
    ASSERT_TRUE(shot);
    const char* kept = std::getenv("ZTNA_SCREENSHOT_DIR");
    EXPECT_TRUE(toolkit::SavePNG(*shot, (kept ? std::string(kept) : dir.str()) + "/options.png"));

    toolkit::testing::Driver driver(*app, window);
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
