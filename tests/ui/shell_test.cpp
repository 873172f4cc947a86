// The window shell built headless: the logo block, the start-up screen, the main window and
// the once-only start-up at the first foreground event.
#include <gtest/gtest.h>

#include "support/testutil.h"
#include "toolkit/image.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"
#include "ui/app.h"
#include "ui/data/logo.h"
#include "ui/data/resources.h"
#include "ui/panels.h"

namespace ui {
namespace {

using toolkit::testing::Driver;

// Checks each embedded image from three sides: the name it carries, the lookup by that name, and
// the size its PNG data decodes to. An image replaced by one of another size needs its row here
// changed too.
TEST(ArtworkTest, EmbeddedImagesHaveTheirNamesAndSizes) {
    struct Case {
        toolkit::ResourcePtr resource;
        const char* name;
        int width, height;
    };
    for (const Case& c : {Case{data::OrvaneIcon(), "orvane-icon.png", 254, 221},
                          Case{data::CloudflareIcon(), "cloudflare-icon.png", 630, 285}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.resource->Name, c.name);
        // Compares pointers, so the lookup has to return the same object as the getter, not an
        // equal copy.
        EXPECT_EQ(data::ResourceNamed(c.name), c.resource);
        auto decoded = toolkit::DecodePNG(c.resource->Content);
        // The lines below dereference the decoded picture, so a failed decode ends the test here.
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->Width, c.width);
        EXPECT_EQ(decoded->Height, c.height);
        // Drawn, not blank: the middle is opaque, a corner transparent.
        auto alphaAt = [&](int x, int y) { return decoded->RGBA[(static_cast<size_t>(y) * c.width + x) * 4 + 3]; };
        // The pixels are four bytes each, alpha last, row after row. For the 254 x 221 icon the
        // middle is (127, 110), so the byte read is (110 * 254 + 127) * 4 + 3 = 112271.
        EXPECT_EQ(alphaAt(c.width / 2, c.height / 2), 255);
        EXPECT_EQ(alphaAt(0, 0), 0);
    }
    // An unknown name gives null rather than a default picture.
    EXPECT_EQ(data::ResourceNamed("other.png"), nullptr);
}

// Lays the logo out in an 800 x 600 window and compares the areas of its four parts, so it checks
// the result of the layout and not how the block is nested.
TEST(LogoTest, TitleRowAboveARightAlignedCreditRow) {
    Driver driver({800, 600});
    auto logo = data::OrvaneCloudflareLogo();
    EXPECT_NE(logo, data::OrvaneCloudflareLogo());  // a new block on every call
    driver.SetContent(logo);

    auto icon = driver.Find("orvane-icon.png", "image");
    auto title = driver.Find("Orvane Zero Trust Network Access", "label");
    auto credit = driver.Find("Powered by Cloudflare\xC2\xAE", "label");
    auto mark = driver.Find("cloudflare-icon.png", "image");
    // Every check below dereferences these results, so one missing part ends the test.
    ASSERT_TRUE(icon && title && credit && mark);

    // The icon is 75 wide and keeps its proportions (254 x 221).
    EXPECT_NEAR(icon->Area.Width, 75, 0.5);
    // 75 * 221 / 254 is about 65.3, and the smaller mark below comes to 30 * 285 / 630, about
    // 13.6. Half a pixel is allowed for rounding.
    EXPECT_NEAR(icon->Area.Height, 75.0 * 221 / 254, 0.5);
    EXPECT_NEAR(mark->Area.Width, 30, 0.5);
    EXPECT_NEAR(mark->Area.Height, 30.0 * 285 / 630, 0.5);
    // Title row: icon, then the name; credit row below, ending where the title row ends.
    EXPECT_LT(icon->Area.X, title->Area.X);
    // The credit may start up to one pixel above the title's bottom edge, which leaves room for
    // rounding between the rows.
    EXPECT_GT(credit->Area.Y, title->Area.Y + title->Area.Height - 1);
    EXPECT_LT(credit->Area.X, mark->Area.X);
    EXPECT_NEAR(mark->Area.X + mark->Area.Width, title->Area.X + title->Area.Width, 1.0);
    // The block is centred in the window.
    const float left = icon->Area.X, right = title->Area.X + title->Area.Width;
    // The title row spans the whole block, so its middle stands for the block's: half of 800, give
    // or take 2.
    EXPECT_NEAR((left + right) / 2, 400, 2);
    // Bold 24 title, bold 16 credit, both white.
    for (const auto& hit : driver.Hits()) {
        // The hits include the two images, for which the cast gives null; only labels have a text
        // style to check.
        if (auto* label = dynamic_cast<toolkit::Label*>(hit.Source)) {
            EXPECT_TRUE(label->Style().Bold) << label->Text();
            EXPECT_EQ(label->Style().Size, label->Text() == "Orvane Zero Trust Network Access" ? 24 : 16);
        }
    }
}

TEST(StartupScreenTest, LogoSitsAboutAThirdOfTheWayDown) {
    Driver driver({800, 600});
    auto screen = initialStartupScreen();
    driver.SetContent(screen);
    auto icon = driver.Find("orvane-icon.png", "image");
    auto credit = driver.Find("Powered by Cloudflare\xC2\xAE", "label");
    ASSERT_TRUE(icon && credit);
    // One spacer above the logo, two below: the space above is half the space below.
    const float pad = toolkit::theme::Padding();
    // Both distances are measured from inside the window's padding, so they hold just the spacers.
    // With free height F, one spacer of three gives F / 3 above and 2F / 3 below.
    const float above = icon->Area.Y - pad;
    const float below = 600 - pad - (credit->Area.Y + credit->Area.Height);
    EXPECT_NEAR(above * 2, below, 30);
    // The comparison above would also pass with hardly any space at all: 0 above and 20 below
    // differ by less than 30. This bound rules that out.
    EXPECT_GT(above, 100);
}

TEST(MainWindowTest, MasterWindowWithTheStartupScreenInOneStack) {
    auto app = toolkit::App::NewHeadless(kAppID);
    testutil::LogCapture log(xlog::Level::Debug);
    setUpApp(*app, log.logger());
    EXPECT_EQ(app->ID(), "com.orvane.ztna");
    EXPECT_EQ(app->GetThemeVariant(), toolkit::ThemeVariant::Dark);
    EXPECT_EQ(app->Icon(), data::OrvaneIcon());

    // The stack starts with a leftover child, so the test can tell replacing the content from
    // adding to it.
    auto container = toolkit::NewStack({toolkit::NewLabel("stale")});
    auto window = createMainWindow(*app, container);
    EXPECT_EQ(window->Title(), "Orvane ZTNA");
    EXPECT_TRUE(window->IsMaster());
    EXPECT_EQ(window->GetSize(), (toolkit::Size{800, 600}));
    // The window holds this very stack, which is why a later screen change only has to touch the
    // container.
    EXPECT_EQ(window->Content(), container);
    ASSERT_EQ(container->Objects().size(), 1u);

    window->Show();
    // This driver takes over the existing application and window instead of making its own.
    Driver driver(app, window);
    driver.Frame();
    EXPECT_FALSE(driver.Shows("stale"));
    EXPECT_TRUE(driver.Shows("Orvane Zero Trust Network Access"));

    // A screen change replaces the one child.
    container->RemoveAll();
    container->Add(toolkit::NewLabel("next screen"));
    driver.Frame();
    EXPECT_TRUE(driver.Shows("next screen"));
    EXPECT_FALSE(driver.Shows("Orvane Zero Trust Network Access"));
    // setUpApp sends the toolkit's log lines to the local capture, so the sink is removed before
    // the capture goes out of scope.
    toolkit::SetLogSink(nullptr);
}

TEST(MainWindowTest, ToolkitDebugLinesReachTheApplicationLogger) {
    auto app = toolkit::App::NewHeadless(kAppID);
    testutil::LogCapture log(xlog::Level::Debug);
    setUpApp(*app, log.logger());
    toolkit::LogDebug("desktop notification not shown: no answer");
    toolkit::SetLogSink(nullptr);
    // Exactly one entry: the line arrives, and is not logged twice.
    EXPECT_EQ(log.WithMessage("desktop notification not shown: no answer").size(), 1u);
}

TEST(FirstForegroundTest, StartupRunsOnceWhateverFocusDoes) {
    auto app = toolkit::App::NewHeadless(kAppID);
    auto container = toolkit::NewStack();
    auto window = createMainWindow(*app, container);
    int started = 0;
    // Registered before the window is shown, so that the first frame cannot pass unnoticed.
    onFirstForeground(*app, [&] {
        ++started;
        // The start-up itself changes focus (a dialog, a new screen): still once.
        toolkit::testing::Driver::BackendOf(*window).SetFocused(false);
        // Focus goes away and comes back while the start-up is still running, so it has to count
        // as done before the handler returns.
        toolkit::testing::Driver::BackendOf(*window).SetFocused(true);
    });
    window->Show();
    Driver driver(app, window);
    driver.Frame(2);  // no focus at all: the first shown frame counts
    EXPECT_EQ(started, 1);
    // Each focus change gets a frame of its own, so that none is merged with the next before the
    // application sees it.
    for (int i = 0; i < 3; ++i) {
        driver.Backend().SetFocused(true);
        driver.Frame();
        driver.Backend().SetFocused(false);
        driver.Frame();
    }
    EXPECT_EQ(started, 1);
}

TEST(PanelRecordsTest, RecordsForwardToTheirWidgetsAndCallRedraw) {
    Driver driver({400, 300});
    PanelConstruct panel;
    int redraws = 0;
    // The callback empties the panel before it fills it; without RemoveAll the second redraw would
    // leave two labels.
    panel.Base.Redraw = [&] {
        ++redraws;
        panel.RemoveAll();
        panel.Add(toolkit::NewLabel("rebuilt " + std::to_string(redraws)));
        panel.Refresh();
    };
    // The first redraw runs before the panel is in any window, so a panel can be filled first and
    // shown later.
    panel.CallRedraw();
    driver.SetContent(panel.Object());
    EXPECT_TRUE(driver.Shows("rebuilt 1"));
    panel.CallRedraw();
    driver.Frame();
    EXPECT_TRUE(driver.Shows("rebuilt 2"));
    EXPECT_EQ(panel.Objects().size(), 1u);
    panel.Hide();
    driver.Frame();
    EXPECT_FALSE(panel.Visible());
    EXPECT_FALSE(driver.Shows("rebuilt 2"));

    NavTreeConstruct nav;
    std::vector<std::string> selected;
    // The empty UID stands for the root, whose children are the two entries; the entries
    // themselves have none.
    nav.Tree->ChildUIDs = [](const std::string& uid) {
        return uid.empty() ? std::vector<std::string>{"default", "prod"} : std::vector<std::string>{};
    };
    nav.Tree->IsBranch = [](const std::string&) { return false; };
    nav.Tree->CreateNode = [](bool) { return toolkit::NewLabel("Draw Error"); };
    nav.Tree->UpdateNode = [](const std::string& uid, bool, const toolkit::WidgetPtr& node) {
        std::static_pointer_cast<toolkit::Label>(node)->SetText(uid);
    };
    nav.Tree->OnSelected = [&](const std::string& uid) { selected.push_back(uid); };
    // The tree is never drawn here: selecting by UID has to reach OnSelected without a frame.
    nav.Select("prod");
    EXPECT_EQ(selected, std::vector<std::string>{"prod"});
    nav.CallRedraw();  // no Redraw set: nothing happens

    DestinationTopBarPanelConstruct top;
    // Redraw() gives access to the stored callback itself, so assigning to its result sets what
    // CallRedraw runs.
    top.Redraw() = [&] { top.Panel.Add(toolkit::NewLabel("search")); };
    top.CallRedraw();
    EXPECT_EQ(top.Panel.Objects().size(), 1u);

    data::ApplicationOptions options;
    options.Config = std::make_shared<config::Config>();
    data::ApplicationOptions copy = options;  // copies refer to the same objects
    copy.Config->TagState = "prod";
    EXPECT_EQ(options.Config->TagState, "prod");
    EXPECT_EQ(copy.UGS, nullptr);
}

}  // namespace
}  // namespace ui
