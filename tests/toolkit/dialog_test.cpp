// Dialogs are modal overlays: what lies under them cannot be reached while they show.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"

namespace toolkit {
namespace {

// Shows how modal dialogs block what lies under them, answer and close, by working them through a
// testing::Driver. Tests make their own driver, open dialogs on its window, send taps or keys,
// then compare the recorded answers and the window's list of open dialogs. Answers go into a
// vector rather than a single bool, so a callback that runs twice or not at all is noticed. Find
// returns only what can be reached, whereas FindAll also returns covered widgets; the modal checks
// rest on that difference.
constexpr int kKeyEscape = 256;

TEST(DialogTest, ConfirmButtonsAnswerTrueAndFalse) {
    struct Case {
        const char* press;
        std::optional<bool> answer;
    };
    // Each case gets its own driver and dialog, so the counters start from 0 both times.
    for (const Case& c : {Case{"Save", true}, Case{"Cancel", false}}) {
        SCOPED_TRACE(c.press);
        testing::Driver driver;
        int behind = 0;
        driver.SetContent(NewVBox({NewButton("Behind", [&] { ++behind; })}));
        std::vector<bool> answers;
        int closed = 0;
        auto dialog = NewCustomConfirm(
            "Edit \"db\"", "Save", "Cancel", NewLabel("form goes here"), [&](bool ok) { answers.push_back(ok); },
            driver.Window());
        dialog->SetOnClosed([&] { ++closed; });
        dialog->Show();
        driver.Frame(2);
        EXPECT_TRUE(driver.Find("Edit \"db\"", "dialog-title"));
        EXPECT_TRUE(driver.Shows("form goes here"));
        // The window under the dialog is drawn but unreachable.
        EXPECT_FALSE(driver.Find("Behind"));
        // Guards the front() below, which is undefined on an empty result.
        ASSERT_FALSE(driver.FindAll("Behind").empty());
        // Taps the spot itself, since Find does not return the covered button. Had the press gone
        // through the dialog, behind would be 1.
        driver.TapAt(driver.FindAll("Behind").front().Area.Center());
        EXPECT_EQ(behind, 0);

        ASSERT_TRUE(driver.Tap(c.press, "button"));
        // Comparing the whole vector also checks that the callback ran exactly once: {true} for
        // Save, {false} for Cancel.
        EXPECT_EQ(answers, std::vector<bool>{*c.answer});
        EXPECT_EQ(closed, 1);
        EXPECT_FALSE(dialog->Visible());
        EXPECT_FALSE(driver.Shows("form goes here"));
        // The same button that ignored the tap under the dialog counts again once it has closed,
        // so behind goes from 0 to 1.
        ASSERT_TRUE(driver.Tap("Behind"));
        EXPECT_EQ(behind, 1);
    }
}

TEST(DialogTest, WidgetsInsideScrollingViewsUnderADialogCannotBeReached) {
    testing::Driver driver;
    int taps = 0;
    auto list = NewList([] { return 3; }, [&] { return NewButton("Row button", [&] { ++taps; }); },
                        [](int, const WidgetPtr&) {});
    auto box = NewVBox({NewButton("In scroll", [&] { ++taps; })});
    driver.SetContent(NewHSplit(list, NewVScroll(box)));
    // Proves both buttons work while uncovered. Without this the unchanged count at the end could
    // just mean that they never react.
    ASSERT_TRUE(driver.Tap("Row button"));
    ASSERT_TRUE(driver.Tap("In scroll"));
    ASSERT_EQ(taps, 2);

    ShowInformation("Saved", "config.yaml", driver.Window());
    driver.Frame(2);
    for (const char* text : {"Row button", "In scroll"}) {
        auto covered = driver.FindAll(text);
        ASSERT_FALSE(covered.empty()) << text;
        driver.TapAt(covered.front().Area.Center());
    }
    // Still the 2 from before the dialog; a tap getting through to either view would make it 3 or
    // 4.
    EXPECT_EQ(taps, 2);
}

TEST(DialogTest, HideAndEscapeDismissWithoutConfirming) {
    testing::Driver driver;
    std::vector<bool> answers;
    auto dialog = NewConfirm(
        "Delete?", "Really?", [&](bool ok) { answers.push_back(ok); }, driver.Window());
    dialog->Show();
    driver.Frame();
    // Hide counts as a "no": it answers false at once, without a frame being drawn.
    dialog->Hide();
    dialog->Hide();  // a second close does nothing
    EXPECT_EQ(answers, std::vector<bool>{false});

    // Showing the same dialog again makes it ready to answer once more, so Escape adds a second
    // false to the one from Hide.
    dialog->Show();  // shown again, then dismissed with Escape
    driver.Frame(2);
    ASSERT_TRUE(driver.Shows("Yes"));
    driver.PressKey(kKeyEscape);
    driver.Frame();
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
    EXPECT_TRUE(driver.Window()->Dialogs().empty());
}

TEST(DialogTest, EscapeWithoutAnswerClosesAndLeavesTheChoiceUnmade) {
    testing::Driver driver;
    std::vector<bool> answers;
    int closed = 0;
    auto dialog = NewCustomConfirm(
        "v1.3.0 Available", "Download", "Skip", NewLabel("notes"), [&](bool ok) { answers.push_back(ok); },
        driver.Window());
    // Changes only what Escape does: the answer callback is skipped, while the closed callback
    // still runs.
    dialog->SetEscapeWithoutAnswer();
    dialog->SetOnClosed([&] { ++closed; });
    dialog->Show();
    driver.Frame(2);
    driver.PressKey(kKeyEscape);
    driver.Frame();
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(driver.Window()->Dialogs().empty());

    dialog->Show();  // its buttons still answer
    driver.Frame(2);
    ASSERT_TRUE(driver.Tap("Skip", "button"));
    EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST(DialogTest, StackedDialogsOnlyTheNewestTakesInput) {
    testing::Driver driver;
    // Opened first, so it ends up under the information dialog and becomes reachable only when
    // that one is closed.
    ShowError("error fetching latest client info", driver.Window());
    ShowInformation("Cloudflare Group Selection", "Select desired group(s)\nThis may be changed", driver.Window());
    driver.Frame(2);
    ASSERT_EQ(driver.Window()->Dialogs().size(), 2u);
    // Two "OK" buttons; only the information dialog's is reachable.
    EXPECT_EQ(driver.FindAll("OK").size(), 2u);
    EXPECT_FALSE(driver.Find("error fetching latest client info"));
    // Two buttons match, and the tap goes to the reachable one. The dialog left over is therefore
    // the one titled "Error".
    ASSERT_TRUE(driver.Tap("OK"));
    ASSERT_EQ(driver.Window()->Dialogs().size(), 1u);
    EXPECT_EQ(driver.Window()->Dialogs().front()->Title(), "Error");
    EXPECT_TRUE(driver.Find("error fetching latest client info"));
    ASSERT_TRUE(driver.Tap("OK"));
    EXPECT_TRUE(driver.Window()->Dialogs().empty());
}

TEST(DialogTest, ButtonInsideTheContentCanCloseItsOwnDialog) {
    testing::Driver driver;
    std::vector<bool> answers;
    DialogPtr dialog;
    // Captures the variable by reference because it is still empty here; it is filled by the
    // assignment below, before the button can be tapped.
    auto remove = NewButton("Delete", [&] { dialog->Hide(); });
    dialog = NewCustomConfirm(
        "Edit", "Save", "Cancel", NewVBox({remove}), [&](bool ok) { answers.push_back(ok); }, driver.Window());
    dialog->Show();
    driver.Frame();
    ASSERT_TRUE(driver.Tap("Delete"));
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_TRUE(driver.Window()->Dialogs().empty());
    dialog.reset();  // the buttons hold the dialog weakly: nothing keeps it alive
}

// A main window hidden in the panel comes up for a question asked now; a report shown in turn
// waits for the user to open it, as does the next report once the first is put away.
TEST(DialogTest, AQuestionBringsUpAHiddenMainWindowAndAReportWaits) {
    testing::Driver driver;
    auto window = driver.Window();
    window->SetMaster();
    window->Hide();
    auto first = NewInformation("Update check", "The check failed.", window);
    first->ShowInTurn();
    // Queued behind the first report; neither of them may bring the hidden window up.
    NewInformation("Group list", "The list could not be read.", window)->ShowInTurn();
    EXPECT_FALSE(window->Shown());
    first->Hide();  // the second report's turn
    EXPECT_FALSE(window->Shown());
    // Show, unlike ShowInTurn, does not wait for its turn and brings the window up with it.
    NewInformation("The tunnel could not be started", "Port taken.", window)->Show();
    EXPECT_TRUE(window->Shown());
}

}  // namespace
}  // namespace toolkit
