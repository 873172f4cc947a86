// What the toolkit gives screens to tell the user what happened and to keep a row readable:
// notices that fade, texts cut with "…" instead of overlapping, buttons of a steady width, and
// dialogs that come one at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"

namespace toolkit {
namespace {

using namespace std::chrono_literals;

TEST(NoticeTest, ShowsOverTheContentAtMostThreeAndLeavesWhenItsTimeIsOver) {
    testing::Driver driver;
    driver.SetContent(NewVBox({NewLabel("content")}));
    driver.Window()->ShowNotice("Copied to the clipboard");
    driver.Window()->ShowNotice("Export failed: disk full", NoticeKind::Error);
    driver.Frame(2);
    EXPECT_TRUE(driver.Find("Copied to the clipboard", "notice"));
    EXPECT_TRUE(driver.Find("Export failed: disk full", "notice-error"));
    EXPECT_TRUE(driver.Find("content"));  // the content stays reachable under a notice

    for (const char* text : {"third", "fourth"}) driver.Window()->ShowNotice(text);
    driver.Frame();
    EXPECT_FALSE(driver.Find("Copied to the clipboard", "notice")) << "the oldest leaves first";
    EXPECT_EQ(driver.Window()->Notices().size(), kMaxNotices);

    driver.Window()->ShowNotice("short-lived", NoticeKind::Info, 1ms);
    std::this_thread::sleep_for(5ms);
    driver.Frame();
    EXPECT_FALSE(driver.Find("short-lived", "notice"));
}

// A row too narrow for its texts cuts the ones that may be cut: the neighbours keep their place
// and nothing is drawn over another widget; the whole text is still what the label says.
TEST(CutLabelTest, ANarrowRowCutsItsTextsInsteadOfOverlapping) {
    testing::Driver driver({320, 200});
    const std::string longName(80, 'N');
    auto name = NewLabel(longName);
    name->SetCut(true);
    auto url = NewLabel("a-very-long-host-name-rdp.orvane.example");
    url->SetCut(true);
    auto button = NewButton("Start", [] {});
    driver.SetContent(NewBorder(nullptr, nullptr, nullptr, button, {NewHBox({name, url})}));
    driver.Frame(2);

    auto nameHit = driver.Find(longName, "label");
    auto urlHit = driver.Find("a-very-long-host-name-rdp.orvane.example", "label");
    auto buttonHit = driver.Find("Start", "button");
    ASSERT_TRUE(nameHit && urlHit && buttonHit);
    EXPECT_LE(nameHit->Area.X + nameHit->Area.Width, urlHit->Area.X + 0.5f);
    EXPECT_LE(urlHit->Area.X + urlHit->Area.Width, buttonHit->Area.X + 0.5f);
    EXPECT_GT(urlHit->Area.Width, 0.0f);
    // Without cutting, the same texts run past the window.
    EXPECT_GT(name->MinSize().Width + url->MinSize().Width, 320.0f);
}

TEST(ButtonWidthTest, AButtonSizedForSeveralTextsKeepsItsWidth) {
    testing::Driver driver;
    auto button = NewButtonWithIcon("Start", Icon::Login, [] {});
    button->SetWidthFor({"Start", "Stop"});
    const float start = button->MinSize().Width;
    button->SetText("Stop");
    button->SetIcon(Icon::Logout);
    EXPECT_FLOAT_EQ(button->MinSize().Width, start);
    button->SetText("A much longer text");
    EXPECT_GT(button->MinSize().Width, start);
}

// The update offer and the first-start note used to stack; shown in turn, the second opens only
// when the first is closed, while a dialog opened by the user still stacks at once.
TEST(DialogTurnTest, DialogsShownInTurnComeOneAtATime) {
    testing::Driver driver;
    driver.SetContent(NewVBox({NewLabel("content")}));
    auto first = NewInformation("First", "one", driver.Window());
    auto second = NewInformation("Second", "two", driver.Window());
    first->ShowInTurn();
    second->ShowInTurn();
    driver.Frame(2);
    EXPECT_TRUE(driver.Find("First", "dialog-title"));
    EXPECT_TRUE(driver.FindAll("Second").empty());

    ASSERT_TRUE(driver.Tap("OK", "button"));
    driver.Frame(2);
    EXPECT_TRUE(driver.FindAll("First").empty());
    EXPECT_TRUE(driver.Find("Second", "dialog-title"));

    ShowError("asked for", driver.Window());  // stacks over the one in turn
    driver.Frame(2);
    EXPECT_TRUE(driver.Find("Error", "dialog-title"));
    EXPECT_EQ(driver.Window()->Dialogs().size(), 2u);
}

}  // namespace
}  // namespace toolkit
