// The display scale and the text size changing while the client runs: the fonts are rasterised
// again at the new scale (never stretched), every window follows with its next frame, and
// nothing the widgets hold is lost (typed text, an open dialog).
#include <gtest/gtest.h>

#include "toolkit/fonts.h"
#include "toolkit/test_driver.h"
#include "toolkit/theme.h"
#include "toolkit/toolkit.h"

namespace toolkit {
namespace {

class DisplayScale : public ::testing::Test {
protected:
    // The scale is the process's: the other tests of this program run at 1.
    void TearDown() override {
        driver_.App()->SetTextScale(1.0f);
        driver_.App()->SetDisplayScale(1.0f);
    }
    // Under the dialog too (the driver's Find skips what a dialog covers).
    float labelHeight() {
        for (const Hit& hit : driver_.Window()->LastHits())
            if (hit.Kind == "label" && hit.Text == "All Destinations") return hit.Area.Height;
        return 0;
    }
    testing::Driver driver_;
};

TEST_F(DisplayScale, AChangeRasterisesTheFontsAgainAndKeepsWhatTheWidgetsHold) {
    auto entry = NewEntry();
    driver_.SetContent(NewVBox({NewLabel("All Destinations"), entry}));
    driver_.Frame(2);
    ASSERT_TRUE(driver_.Tap("", "entry"));
    driver_.Type("half typed");
    driver_.Frame(2);
    NewInformation("Still here", "A dialog open across the change.", driver_.Window())->Show();
    driver_.Frame(2);
    const float before = labelHeight();
    const Size window = driver_.Window()->PixelSize();
    const uint64_t generation = fonts::Generation();
    ASSERT_GT(before, 0);

    driver_.App()->SetDisplayScale(2.0f);
    driver_.Frame(2);
    EXPECT_NE(fonts::Generation(), generation);
    EXPECT_FLOAT_EQ(fonts::AtlasScale(), 2.0f);
    EXPECT_NEAR(labelHeight() / before, 2.0, 0.1);
    EXPECT_FLOAT_EQ(driver_.Window()->PixelSize().Width, window.Width * 2);  // the same share of the screen
    EXPECT_EQ(entry->Text(), "half typed");
    ASSERT_EQ(driver_.Window()->Dialogs().size(), 1u);
    EXPECT_EQ(driver_.Window()->Dialogs()[0]->Title(), "Still here");

    // The text size multiplies the screen's scale; the window keeps its size for it.
    driver_.App()->SetTextScale(1.5f);
    driver_.Frame(2);
    EXPECT_FLOAT_EQ(theme::Scale(), 3.0f);
    EXPECT_NEAR(labelHeight() / before, 3.0, 0.15);
    EXPECT_FLOAT_EQ(driver_.Window()->PixelSize().Width, window.Width * 2);
}

}  // namespace
}  // namespace toolkit
