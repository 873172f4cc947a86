// Real windows on the display (Xvfb in the test suite): rendering through OpenGL, a second
// window sharing the font atlas, and the event loop woken from other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/testutil.h"
#include "toolkit/loop.h"
#include "toolkit/screenshot.h"
#include "toolkit/toolkit.h"

namespace toolkit {
namespace {

AppPtr newAppOrSkip() {
    auto app = App::New("com.orvane.toolkit-test");
    if (!app) return nullptr;
    return *app;
}

#define REQUIRE_DISPLAY(app)   \
    auto app = newAppOrSkip(); \
    if (!app) GTEST_SKIP() << "no display (the suite runs under Xvfb)"

// Pixels in `area` that differ from the background colour.
int inked(const Pixels& pixels, Rect area) {
    const uint32_t background = PixelAt(pixels, 1, 1);
    int count = 0;
    for (int y = static_cast<int>(area.Y); y < static_cast<int>(area.Y + area.Height); ++y) {
        for (int x = static_cast<int>(area.X); x < static_cast<int>(area.X + area.Width); ++x) {
            if (PixelAt(pixels, x, y) != background) ++count;
        }
    }
    return count;
}

// A theme colour (ImGui's ABGR) as PixelAt answers it (RGBA).
uint32_t asPixel(ImU32 color) {
    return (color & 0xFFu) << 24 | ((color >> 8) & 0xFFu) << 16 | ((color >> 16) & 0xFFu) << 8 | 0xFFu;
}

const Hit* findHit(const Window& window, const std::string& text) {
    for (const auto& hit : window.LastHits()) {
        if (hit.Text == text) return &hit;
    }
    return nullptr;
}

TEST(RealWindowTest, RendersTheDarkThemeAndText) {
    REQUIRE_DISPLAY(app);
    auto window = app->NewWindow("render test");
    window->Resize({400, 300});
    window->SetContent(NewVBox({NewLabel("Orvane ZTNA"), NewButtonWithIcon("Options", Icon::Settings, nullptr)}));
    window->Show();
    auto pixels = window->Capture();
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->Width, 400);
    EXPECT_EQ(pixels->Height, 300);
    testutil::TempDir dir;
    EXPECT_TRUE(SavePNG(*pixels, (dir / "render.png").string()));
    // The background is the theme's dark colour, whatever the desktop prefers.
    EXPECT_EQ(PixelAt(*pixels, 200, 290), asPixel(theme::Background()));
    const Hit* label = findHit(*window, "Orvane ZTNA");
    ASSERT_NE(label, nullptr);
    EXPECT_GT(inked(*pixels, label->Area), 50);  // glyphs were drawn
}

TEST(RealWindowTest, SecondWindowSharesFontsAndClosesIndependently) {
    REQUIRE_DISPLAY(app);
    auto main = app->NewWindow("main");
    main->Resize({300, 200});
    main->SetContent(NewVBox({NewLabel("main window text")}));
    main->Show();
    auto output = app->NewWindow("output");
    output->Resize({300, 200});
    output->SetContent(NewVBox({NewLabel("output window text")}));
    output->Show();

    auto first = main->Capture();
    auto second = output->Capture();
    ASSERT_TRUE(first && second);
    EXPECT_GT(inked(*first, findHit(*main, "main window text")->Area), 50);
    EXPECT_GT(inked(*second, findHit(*output, "output window text")->Area), 50);

    // Closing the second window drops its copy of the font texture; the first keeps its own.
    output->Close();
    auto after = main->Capture();
    ASSERT_TRUE(after);
    EXPECT_GT(inked(*after, findHit(*main, "main window text")->Area), 50);
    EXPECT_EQ(app->Windows().size(), 1u);
}

TEST(RealWindowTest, WorkPostedFromAnotherThreadReachesTheScreenWithoutInput) {
    REQUIRE_DISPLAY(app);
    auto window = app->NewWindow("wake test");
    window->SetMaster();
    window->Resize({300, 200});
    auto label = NewLabel("waiting");
    window->SetContent(NewVBox({label}));
    window->Show();

    std::atomic<bool> seen{false};
    std::thread poster([&] {
        // The loop is asleep in the window system's wait by now or soon; the post wakes it.
        RunOnMain([&] { label->SetText("connected"); });
        testutil::WaitFor([&] {
            RunOnMain([&] {
                if (findHit(*window, "connected")) seen = true;
            });
            return seen.load();
        });
        RunOnMain([&] { app->Quit(); });
    });
    app->Run();  // returns after Quit
    poster.join();
    EXPECT_TRUE(seen);
}

TEST(RealWindowTest, AnimationDrawsFramesOnlyWhileVisible) {
    REQUIRE_DISPLAY(app);
    auto window = app->NewWindow("animation test");
    window->SetMaster();
    window->Resize({300, 200});
    auto bar = NewProgressBarInfinite();
    window->SetContent(NewVBox({bar}));
    window->Show();

    std::atomic<int> frames{0};
    std::atomic<bool> animating{true};
    std::thread observer([&] {
        auto read = [&] {
            std::atomic<bool> done{false};
            RunOnMain([&] {
                frames = toolkit::detail::WindowLoop::FramesDrawn(*window);
                animating = toolkit::detail::WindowLoop::Animating(*window);
                done = true;
            });
            testutil::WaitFor([&] { return done.load(); });
        };
        read();
        const int start = frames;
        // Frames keep coming with no input at all while the bar runs.
        EXPECT_TRUE(testutil::WaitFor([&] {
            read();
            return frames > start + 20;
        }));
        RunOnMain([&] { bar->Hide(); });
        EXPECT_TRUE(testutil::WaitFor([&] {
            read();
            return !animating;
        }));
        RunOnMain([&] { app->Quit(); });
    });
    app->Run();
    observer.join();
}

}  // namespace
}  // namespace toolkit
