// Two-pass layout: minimum sizes up, rectangles down. Sizes are checked through the areas
// the widgets were drawn in.
#include <gtest/gtest.h>

#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"

namespace toolkit {
namespace {

// A widget of a fixed minimum size that remembers where it was drawn.
class Block : public Widget {
public:
    explicit Block(Size min) : min_(min) {}
    Size MinSize() override { return min_; }
    // Paints nothing; it keeps the rectangle handed down by the layout so that the tests can
    // compare it.
    void Draw(const Rect& area) override { drawn = area; }
    // Starts with negative sizes, which no expected rectangle has, so a block that was never drawn
    // cannot pass for one that was.
    Rect drawn{-1, -1, -1, -1};

private:
    Size min_;
};

std::shared_ptr<Block> block(float w, float h) { return std::make_shared<Block>(Size{w, h}); }

TEST(LayoutTest, VBoxSpacersShareTheSpareHeight) {
    testing::Driver driver({400, 300});
    const float pad = theme::Padding();
    auto top = block(50, 40);
    auto bottom = block(80, 20);
    // The start-up screen's arrangement: one spacer above, two below.
    driver.SetContent(NewVBox({NewSpacer(), top, NewSpacer(), bottom, NewSpacer()}));
    const Rect area = Rect{0, 0, 400, 300}.Inset(pad);
    // The spacers need no height and bring no padding of their own. With a padding of 4 the area
    // is 292 high, which leaves 292 - 60 - 4 = 228, or 76 for each spacer: top starts at 80 and
    // bottom at 200.
    const float spare = area.Height - 40 - 20 - pad;  // padding between the two blocks only
    EXPECT_FLOAT_EQ(top->drawn.Y, area.Y + spare / 3);
    // A column stretches its children to the full width, here from a minimum of 50, but keeps
    // their minimum height.
    EXPECT_FLOAT_EQ(top->drawn.Width, area.Width);
    EXPECT_FLOAT_EQ(top->drawn.Height, 40);
    EXPECT_FLOAT_EQ(bottom->drawn.Y, area.Y + 2 * spare / 3 + 40 + pad);
}

TEST(LayoutTest, BorderCenterStackAndHBox) {
    testing::Driver driver({400, 300});
    const float pad = theme::Padding();
    const Rect area = Rect{0, 0, 400, 300}.Inset(pad);
    auto top = block(10, 30), bottom = block(10, 20), left = block(60, 10), right = block(70, 10);
    auto middle = block(5, 5);
    driver.SetContent(NewBorder(top, bottom, left, right, {middle}));
    // No Frame call is needed before reading the areas: SetContent has already laid out and drawn
    // the new content.
    EXPECT_EQ(top->drawn, (Rect{area.X, area.Y, area.Width, 30}));
    EXPECT_EQ(bottom->drawn, (Rect{area.X, area.Y + area.Height - 20, area.Width, 20}));
    const float middleTop = area.Y + 30 + pad;
    // The top and bottom take their heights first, and the sides share what is left with the
    // middle. With a padding of 4 that is 292 - 50 - 8 = 234, starting at 38; the middle is then
    // 392 - 130 - 8 = 254 wide.
    const float middleHeight = area.Height - 30 - 20 - 2 * pad;
    EXPECT_EQ(left->drawn, (Rect{area.X, middleTop, 60, middleHeight}));
    EXPECT_EQ(right->drawn, (Rect{area.X + area.Width - 70, middleTop, 70, middleHeight}));
    EXPECT_EQ(middle->drawn, (Rect{area.X + 60 + pad, middleTop, area.Width - 60 - 70 - 2 * pad, middleHeight}));

    auto centered = block(100, 50);
    auto a = block(20, 10), b = block(30, 10);
    // A stack gives each child the whole area, so the centred block and the row can be checked in
    // one go without moving each other.
    driver.SetContent(NewStack({NewCenter({centered}), NewHBox({a, b})}));
    EXPECT_EQ(centered->drawn, (Rect{area.X + (area.Width - 100) / 2, area.Y + (area.Height - 50) / 2, 100, 50}));
    // A row mirrors the column: the minimum width is kept and the height is stretched, here from
    // 10 to that of the area.
    EXPECT_EQ(a->drawn, (Rect{area.X, area.Y, 20, area.Height}));
    EXPECT_EQ(b->drawn, (Rect{area.X + 20 + pad, area.Y, 30, area.Height}));
}

TEST(LayoutTest, HiddenChildrenTakeNoRoomAndMinimumSizesAddUp) {
    auto a = block(20, 10), b = block(30, 15), c = block(40, 12);
    auto box = NewVBox({a, b, c});
    const float pad = theme::Padding();
    EXPECT_EQ(box->MinSize(), (Size{40, 10 + 15 + 12 + 2 * pad}));
    b->Hide();
    // The hidden block takes its gap with it, leaving one padding instead of two. The width stays
    // 40 because c is the widest.
    EXPECT_EQ(box->MinSize(), (Size{40, 10 + 12 + pad}));
    auto border = NewBorder(block(100, 10), nullptr, block(20, 50), nullptr, {block(30, 30)});
    // The width is the larger of the top's 100 and the left side plus padding plus middle, 50 +
    // pad. The height adds the taller of left and middle, 50, under the top. The empty bottom and
    // right add no padding.
    EXPECT_EQ(border->MinSize(), (Size{100, 10 + pad + 50}));
}

TEST(LayoutTest, SplitHonoursOffsetAndMinimums) {
    testing::Driver driver({800, 600});
    auto lead = block(50, 10), trail = block(300, 10);
    auto split = NewHSplit(lead, trail);
    split->SetOffset(0.25f);
    driver.SetContent(split);
    const Rect area = Rect{0, 0, 800, 600}.Inset(theme::Padding());
    const float divider = 8 * theme::Scale();
    // The offset divides what remains beside the divider, not the whole width. With a padding of 4
    // at scale 1 that is (792 - 8) * 0.25 = 196.
    EXPECT_FLOAT_EQ(lead->drawn.Width, (area.Width - divider) * 0.25f);
    EXPECT_FLOAT_EQ(trail->drawn.X, lead->drawn.X + lead->drawn.Width + divider);

    // By the offset alone the trailing side would get a tenth of the width, about 78, well below
    // its minimum of 300, so the divider stops earlier.
    split->SetOffset(0.9f);  // the trailing side keeps its minimum width
    driver.Frame();
    EXPECT_FLOAT_EQ(trail->drawn.Width, 300);
}

TEST(LayoutTest, ContainerChangesShowInTheNextFrame) {
    testing::Driver driver;
    auto stack = NewStack({NewLabel("first screen")});
    driver.SetContent(stack);
    EXPECT_TRUE(driver.Shows("first screen"));
    stack->RemoveAll();
    stack->Add(NewLabel("second screen"));
    // The stack is changed in place while it is the window's content; drawing a frame is enough,
    // without another SetContent.
    driver.Frame();
    EXPECT_FALSE(driver.Shows("first screen"));
    EXPECT_TRUE(driver.Shows("second screen"));
}

TEST(LayoutTest, ScrollShowsOnlyWhatFitsAndScrolls) {
    testing::Driver driver({300, 200});
    auto box = NewVBox();
    for (int i = 0; i < 40; ++i) box->Add(NewLabel("row " + std::to_string(i)));
    auto scroll = NewVScroll(box);
    driver.SetContent(scroll);
    EXPECT_TRUE(driver.Shows("row 0"));
    EXPECT_FALSE(driver.Shows("row 39"));
    // The new position shows only in the frames drawn afterwards.
    scroll->ScrollToBottom();
    driver.Frame(2);
    EXPECT_TRUE(driver.Shows("row 39"));
    EXPECT_FALSE(driver.Shows("row 0"));
}

TEST(LayoutTest, LabelStyleChangesItsSize) {
    auto plain = NewLabel("Orvane Zero Trust Network Access");
    auto big = NewLabel("Orvane Zero Trust Network Access");
    big->SetBold(true);
    big->SetTextSize(24);
    testing::Driver driver;  // fonts need the application's scale
    // The labels are made before the driver but measured only here, when the scale is set.
    EXPECT_GT(big->MinSize().Width, plain->MinSize().Width * 1.5f);
    EXPECT_GT(big->MinSize().Height, plain->MinSize().Height);
}

TEST(LayoutTest, ContentScaleScalesWindowMetricsAndText) {
    Size labelAtOne, buttonAtOne;
    {
        // Lives in its own block so that it is gone before the second driver sets another scale;
        // only the sizes measured here are kept.
        testing::Driver driver({800, 600}, 1.0f);
        labelAtOne = NewLabel("Orvane ZTNA v1.2.7")->MinSize();
        buttonAtOne = NewButton("Options", nullptr)->MinSize();
    }
    testing::Driver driver({800, 600}, 2.0f);
    EXPECT_EQ(driver.Backend().GetSize(), (Size{1600, 1200}));  // window units stay 800 x 600
    EXPECT_EQ(driver.Window()->GetSize(), (Size{800, 600}));
    EXPECT_FLOAT_EQ(NewButton("Options", nullptr)->MinSize().Height, 2 * buttonAtOne.Height);
    const Size label = NewLabel("Orvane ZTNA v1.2.7")->MinSize();
    // Text widths need not double exactly between font sizes, so labels get a tolerance of 2 while
    // the button height must match.
    EXPECT_NEAR(label.Width, 2 * labelAtOne.Width, 2);
    EXPECT_NEAR(label.Height, 2 * labelAtOne.Height, 2);
    theme::SetScale(1.0f);  // the scale is process-wide
}

// A scrolling view scrolls up and down only: a form wider than it is squeezed to its width, so
// the submit button at the right edge stays on screen instead of being cut off.
TEST(LayoutTest, AScrollingViewKeepsWideContentWithinItsWidth) {
    testing::Driver driver({320, 240});
    auto form = NewForm();
    form->Append("A rather long label that takes most of the width:", NewEntry());
    form->SetSubmitText("Save");
    form->OnSubmit = [] {};
    driver.SetContent(NewVScroll(form));
    driver.Frame(2);
    // Makes sure that the form really wants more than the window's 320; otherwise nothing would be
    // squeezed and the checks below would prove nothing.
    ASSERT_GT(form->MinSize().Width, 320.0f);
    const auto save = driver.Find("Save", "button");
    ASSERT_TRUE(save);
    EXPECT_LE(save->Area.X + save->Area.Width, 320.0f);
    EXPECT_GT(save->Area.Width, 20.0f);  // whole, not a sliver at the edge
}

}  // namespace
}  // namespace toolkit
