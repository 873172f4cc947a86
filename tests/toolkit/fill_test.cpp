// The cheaper drawing of rounded fills and rows on a real window (Xvfb in the test suite) against
// the look ImGui's own drawing gives: rounded rectangles from the atlas's corner images, and rows
// sampled from the nearest-filtered copy of the atlas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/draw_util.h"
#include "toolkit/loop.h"
#include "toolkit/screenshot.h"
#include "toolkit/toolkit.h"

namespace toolkit {
namespace {

// Draws whatever `paint` draws over its area.
class Canvas : public Widget {
public:
    explicit Canvas(std::function<void(ImDrawList*, const Rect&)> paint) : paint_(std::move(paint)) {}
    Size MinSize() override { return {10, 10}; }
    void Draw(const Rect& area) override { paint_(ImGui::GetWindowDrawList(), area); }

private:
    std::function<void(ImDrawList*, const Rect&)> paint_;
};

int red(const Pixels& p, int x, int y) { return static_cast<int>(PixelAt(p, x, y) >> 24); }

struct Shape {
    Rect area;  // window units
    float radius;
};

TEST(RoundedFillTest, LooksAsImGuisOwnFillAtEveryCornerAndScale) {
    auto made = App::New("com.orvane.toolkit-fill-test");
    if (!made) GTEST_SKIP() << "no display (the suite runs under Xvfb)";
    auto app = *made;
    // A button, a wide button, an entry, a check box, a tree row's radius, one off the pixel grid,
    // one too small for its corners, and one of a radius the atlas does not keep.
    const std::vector<Shape> shapes = {{{10, 10, 34, 34}, 5},  {{60, 10, 120, 34}, 5}, {{200, 10, 80, 30}, 5},
                                       {{300, 10, 18, 18}, 3}, {{10, 60, 140, 30}, 4}, {{170.5f, 60.5f, 40, 34}, 5},
                                       {{230, 60, 9, 9}, 5},   {{260, 60, 40, 40}, 7}};
    for (const float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        app->SetDisplayScale(scale);
        bool ours = false;
        auto window = app->NewWindow("fill test");
        window->Resize({340, 120});
        window->SetContent(NewStack({std::make_shared<Canvas>([&](ImDrawList* list, const Rect&) {
            for (const Shape& shape : shapes) {
                const Rect& a = shape.area;
                const ImVec2 min(a.X * scale, a.Y * scale), max((a.X + a.Width) * scale, (a.Y + a.Height) * scale);
                if (ours) detail::FillRoundRect(list, min, max, IM_COL32_WHITE, shape.radius * scale);
                else list->AddRectFilled(min, max, IM_COL32_WHITE, shape.radius * scale);
            }
        })}));
        window->Show();
        for (int i = 0; i < 3; ++i) detail::WindowLoop::Frame(*window);
        auto imgui = window->Capture();
        ours = true;
        detail::WindowLoop::RequestFrames(*window);
        auto cheap = window->Capture();
        ASSERT_TRUE(imgui && cheap);
        if (const char* kept = std::getenv("ZTNA_SCREENSHOT_DIR")) {
            SavePNG(*imgui, std::string(kept) + "/fill-imgui-" + std::to_string(static_cast<int>(scale)) + "x.png");
            SavePNG(*cheap, std::string(kept) + "/fill-ours-" + std::to_string(static_cast<int>(scale)) + "x.png");
        }
        for (const Shape& shape : shapes) {
            SCOPED_TRACE("shape at " + std::to_string(shape.area.X) + "," + std::to_string(shape.area.Y));
            const float r = shape.radius * scale;
            const int x0 = static_cast<int>(std::floor(shape.area.X * scale)) - 1;
            const int y0 = static_cast<int>(std::floor(shape.area.Y * scale)) - 1;
            const int x1 = static_cast<int>(std::ceil((shape.area.X + shape.area.Width) * scale)) + 1;
            const int y1 = static_cast<int>(std::ceil((shape.area.Y + shape.area.Height) * scale)) + 1;
            const int reach = static_cast<int>(std::ceil(r)) + 1;  // a corner's square, and a pixel more
            int straightDiffers = 0;
            double corner[4] = {};  // coverage that differs, in whole pixels, per corner
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    const int diff = std::abs(red(*imgui, x, y) - red(*cheap, x, y));
                    const bool left = x < x0 + reach, right = x >= x1 - reach;
                    const bool top = y < y0 + reach, bottom = y >= y1 - reach;
                    if ((left || right) && (top || bottom)) {
                        corner[(right ? 1 : 0) + (bottom ? 2 : 0)] += diff / 255.0;
                    } else if (diff != 0) {
                        ++straightDiffers;
                    }
                }
            }
            // Edges and insides the same to the bit; a corner as round as ImGui's polygon to
            // within a fraction of a pixel per pixel of radius (a corner turned the wrong way
            // or left square differs by nearly half the radius squared).
            EXPECT_EQ(straightDiffers, 0);
            for (double d : corner) EXPECT_LE(d, 0.35 * r);
            // The corner point itself is the background's: rounded, not square.
            EXPECT_LT(red(*cheap, x0 + 1, y0 + 1), 40);
        }
        window->Close();
    }
}

TEST(RowSamplingTest, RowsLookAsTheSameWidgetsOutsideAList) {
    auto made = App::New("com.orvane.toolkit-row-sampling-test");
    if (!made) GTEST_SKIP() << "no display (the suite runs under Xvfb)";
    auto app = *made;
    // What a destination row draws: a bold name, text drawn smaller than the atlas holds it (the
    // state line), an icon button and a text button, an address link.
    const auto row = [] {
        auto name = NewLabel("destination 42");
        name->SetBold(true);
        auto state = NewLabel("Connected on");
        state->SetTextSize(12);
        return NewHBox({name, state, NewButtonWithIcon("", Icon::Edit, nullptr),
                        NewButtonWithIcon("Stop", Icon::Logout, nullptr), NewHyperlink("127.0.0.1:2000", "")});
    };
    auto inList = app->NewWindow("rows");
    inList->Resize({640, 120});
    inList->SetContent(NewList([] { return 1; }, row, nullptr));
    inList->Show();
    auto plain = app->NewWindow("plain");
    plain->Resize({640, 120});
    plain->SetContent(NewVBox({row()}));
    plain->Show();
    for (int i = 0; i < 3; ++i) {
        detail::WindowLoop::Frame(*inList);
        detail::WindowLoop::Frame(*plain);
    }
    auto listed = inList->Capture();
    auto alone = plain->Capture();
    ASSERT_TRUE(listed && alone);
    for (const char* text : {"destination 42", "Connected on", "Stop", "127.0.0.1:2000"}) {
        SCOPED_TRACE(text);
        const Hit *a = nullptr, *b = nullptr;
        for (const auto& hit : inList->LastHits()) {
            if (hit.Text == text && !a) a = &hit;
        }
        for (const auto& hit : plain->LastHits()) {
            if (hit.Text == text && !b) b = &hit;
        }
        ASSERT_TRUE(a && b);
        ASSERT_EQ(a->Area.Width, b->Area.Width);
        // The same sub-pixel place in both windows, or the comparison says nothing.
        ASSERT_EQ(a->Area.X - std::floor(a->Area.X), b->Area.X - std::floor(b->Area.X));
        ASSERT_EQ(a->Area.Y - std::floor(a->Area.Y), b->Area.Y - std::floor(b->Area.Y));
        int differs = 0;
        for (int y = 0; y < static_cast<int>(a->Area.Height); ++y) {
            for (int x = 0; x < static_cast<int>(a->Area.Width); ++x) {
                const int ax = static_cast<int>(a->Area.X) + x, ay = static_cast<int>(a->Area.Y) + y;
                const int bx = static_cast<int>(b->Area.X) + x, by = static_cast<int>(b->Area.Y) + y;
                if (PixelAt(*listed, ax, ay) != PixelAt(*alone, bx, by)) ++differs;
            }
        }
        EXPECT_EQ(differs, 0);
    }
}

}  // namespace
}  // namespace toolkit
