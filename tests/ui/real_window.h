// The client's application object on a private Xvfb, for tests that draw for real (OpenGL on
// Mesa's software renderer) and keep the picture: Open() starts the server and the application
// with the client's own set-up; Keep() draws a few frames, captures the window and saves the
// picture as NAME in ZTNA_SCREENSHOT_DIR when that is set (in the fixture's folder otherwise).
// A test without Xvfb skips itself before opening (see SkipWithoutXvfb).
//
// Threads: the test's thread only. Destruction ends the application, then the server.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "config/config.h"
#include "support/private_display.h"
#include "support/testutil.h"
#include "toolkit/loop.h"
#include "toolkit/screenshot.h"
#include "toolkit/toolkit.h"
#include "ui/app.h"
#include "util/xlog/logger.h"

#define SKIP_WITHOUT_XVFB() \
    if (!testutil::PrivateDisplay::Installed()) GTEST_SKIP() << "no Xvfb"

namespace uitest {

struct RealWindow {
    testutil::PrivateDisplay display;  // first made, last gone
    testutil::TempDir dir;
    std::shared_ptr<config::Config> settings = std::make_shared<config::Config>();  // files in dir
    toolkit::AppPtr app;

    // Empty once the application runs on the private display; why not otherwise.
    std::string Open() {
        if (display.Name().empty()) return "Xvfb did not start";
        ::setenv("DISPLAY", display.Name().c_str(), 1);
        auto made = toolkit::App::New("com.orvane.ztna.screenshot");
        if (!made) return made.error();
        app = *made;
        ui::setUpApp(*app, xlog::Logger());
        settings->dir = dir.str() + "/";
        settings->file = "config.yaml";
        settings->ConnectionList = dir.str() + "/connections.json";
        return {};
    }

    toolkit::WindowPtr NewWindow(const std::string& title, toolkit::Size size) {
        auto window = app->NewWindow(title);
        window->Resize(size);
        return window;
    }

    // Five frames (layout settles, fonts are uploaded), then the picture, kept as `name`.
    std::optional<toolkit::Pixels> Keep(toolkit::Window& window, const std::string& name) {
        for (int i = 0; i < 5; ++i) toolkit::detail::WindowLoop::Frame(window);
        auto shot = window.Capture();
        if (!shot) return shot;
        const char* kept = std::getenv("ZTNA_SCREENSHOT_DIR");
        EXPECT_TRUE(toolkit::SavePNG(*shot, (kept ? std::string(kept) : dir.str()) + "/" + name));
        return shot;
    }
};

}  // namespace uitest
