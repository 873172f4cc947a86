// An output window drawn for real (OpenGL on Mesa's software renderer) on a private Xvfb: a few
// lines of tunnel output, light on the dark entry. The picture is kept as output-window.png in
// ZTNA_SCREENSHOT_DIR when that is set. Skipped without Xvfb.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "real_window.h"
#include "support/testutil.h"
#include "toolkit/loop.h"
#include "toolkit/screenshot.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"
#include "ui/app.h"
#include "ui/connection_output.h"

namespace ui {
namespace {

TEST(OutputWindowScreenshotTest, AFewLinesOfOutput) {
    SKIP_WITHOUT_XVFB();
    uitest::RealWindow real;
    ASSERT_EQ(real.Open(), "");
    auto main = real.app->NewWindow("main");

    auto c = std::make_shared<connections::Connection>();
    c->Name = "Build server";
    for (const char* line :
         {"2026-12-15T10:00:00Z INF Start Websocket listener host=127.0.0.1:2000",
          "2026-12-15T10:00:04Z DBG Websocket request: GET / HTTP/1.1", "Host: build.orvane.example", ""}) {
        c->TerminalLogs->UpdateAll(line);
    }
    auto window = showOutputWindow(main, c);
    ASSERT_TRUE(window);
    auto shot = real.Keep(*window, "output-window.png");
    ASSERT_TRUE(shot);

    EXPECT_EQ(window->Title(), "Build server");
    toolkit::testing::Driver driver(real.app, window);
    auto hits = driver.HitsOf(window->Content().get());
    ASSERT_FALSE(hits.empty());
    EXPECT_NE(hits.front().Text.find("Host: build.orvane.example"), std::string::npos);
    // Dark entry in the lower half (below the lines), light text in the top rows.
    const uint32_t low = toolkit::PixelAt(*shot, shot->Width / 2, shot->Height * 3 / 4);
    EXPECT_LT((low >> 24) + ((low >> 16) & 0xff) + ((low >> 8) & 0xff), 150u) << std::hex << low;
    bool light = false;
    for (int y = 0; y < shot->Height / 4 && !light; ++y) {
        for (int x = 0; x < shot->Width / 2 && !light; ++x) light = (toolkit::PixelAt(*shot, x, y) >> 24) > 200;
    }
    EXPECT_TRUE(light);
    window->Close();
    main->Close();
}

}  // namespace
}  // namespace ui
