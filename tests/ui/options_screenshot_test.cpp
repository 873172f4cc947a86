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

#include "support/testutil.h"
#include "toolkit/loop.h"
#include "toolkit/screenshot.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"
#include "ui/app.h"
#include "ui/options_window.h"

namespace ui {
namespace {

// Xvfb on a display number no other server holds (neither its socket nor its lock file
// exists); killed and reaped on destruction. Xvfb's own choice (-displayfd alone) trips over a
// server whose lock file is gone, and without -noreset a reset writes the number again into
// the closed pipe, which ends the server.
struct PrivateDisplay {
    pid_t pid = -1;
    std::string name;

    PrivateDisplay() {
        if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
        int number = 40 + static_cast<int>(::getpid() % 100);
        for (int tries = 0; tries < 100; ++tries, number = 40 + (number - 40 + 1) % 100) {
            const std::string n = std::to_string(number);
            if (::access(("/tmp/.X11-unix/X" + n).c_str(), F_OK) != 0 &&
                ::access(("/tmp/.X" + n + "-lock").c_str(), F_OK) != 0)
                break;
        }
        const std::string display = ":" + std::to_string(number);
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 3);
            ::execl("/usr/bin/Xvfb", "Xvfb", display.c_str(), "-displayfd", "3", "-screen", "0", "1024x768x24",
                    "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        char buffer[32] = {};
        ssize_t n = ::read(fds[0], buffer, sizeof buffer - 1);
        ::close(fds[0]);
        if (n > 0) name = ":" + std::to_string(std::atoi(buffer));
    }
    ~PrivateDisplay() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

TEST(OptionsScreenshotTest, GeneralPanelOnTheDarkTheme) {
    // Two Xvfb starting at once may both pick the same free display number, and the loser
    // exits: start another one then.
    std::unique_ptr<PrivateDisplay> display;
    std::expected<toolkit::AppPtr, std::string> app = std::unexpected<std::string>("not tried");
    for (int attempt = 0; attempt < 3 && !app; ++attempt) {
        display.reset();
        display = std::make_unique<PrivateDisplay>();
        if (display->name.empty()) GTEST_SKIP() << "no Xvfb";
        ::setenv("DISPLAY", display->name.c_str(), 1);
        app = toolkit::App::New("com.orvane.ztna.screenshot");
    }
    ASSERT_TRUE(app) << app.error();
    setUpApp(**app, xlog::Logger());
    auto window = (*app)->NewWindow(kMainWindowTitle);
    window->Resize({800, 600});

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
