// The keyboard focus: Tab order, what Enter, Space and the arrows do to the focused widget, the
// dialog that keeps the focus and gives it back, and the focus leaving what is gone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/keys.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"

namespace toolkit {
namespace {

// Moves the keyboard focus with named keys and checks where it lands and what the focused widget
// does. A test fills the window, draws it, then presses keys; the focus is compared as "kind:text"
// strings, so an expected Tab order is a plain list. Widget callbacks write to the shared tap log
// or to locals of the test. Focus and selection carry over from one key to the next, so the steps
// within a test depend on their order.
class KeyboardFocus : public ::testing::Test {
protected:
    // Joins the kind and text of the focused hit, as in "button:First". A hit without text leaves
    // nothing after the colon ("list:"), and "none" means that nothing has the focus.
    std::string focusedText() {
        const auto hit = driver_.Window()->FocusedHit();
        return hit ? hit->Kind + ":" + hit->Text : "none";
    }
    // Records the focus after each press, not the one it starts from, and goes on from wherever
    // the focus is. Three presses thus give three entries.
    std::vector<std::string> tabThrough(int presses, const char* key = "Tab") {
        std::vector<std::string> seen;
        for (int i = 0; i < presses; ++i) {
            driver_.PressKeyNamed(key);
            seen.push_back(focusedText());
        }
        return seen;
    }

    // GoogleTest builds a new fixture for each test, so every test starts with no focus and an
    // empty tap log.
    testing::Driver driver_;
    std::vector<std::string> taps_;
};

TEST_F(KeyboardFocus, TabGoesInReadingOrderOverEnabledShownWidgetsAndWraps) {
    auto first = NewButton("First", [this] { taps_.push_back("first"); });
    auto disabled = NewButton("Disabled", [] {});
    // This button and the hidden one stand between First and Left, so the expected step from First
    // straight to Left shows that both are skipped, as is the label.
    disabled->Disable();
    auto hidden = NewButton("Hidden", [] {});
    hidden->Hide();
    auto left = NewButton("Left", [] {});
    auto right = NewButton("Right", [] {});
    auto radio = NewRadioGroup({"One", "Two", "Three"}, nullptr);
    radio->SetSelected("Two");
    auto label = NewLabel("Just text");
    driver_.SetContent(NewVBox({first, disabled, hidden, label, NewHBox({left, right}), radio}));
    driver_.Frame(2);

    // A radio group is one stop: its chosen option.
    const std::vector<std::string> forward = {"button:First", "button:Left", "button:Right", "radio:Two",
                                              "button:First"};
    // There are four stops, so the fifth press shows the wrap back to First.
    EXPECT_EQ(tabThrough(5), forward);
    const std::vector<std::string> backward = {"radio:Two", "button:Right"};
    // Starts on First, where the forward run ended: the first press wraps back to the radio group
    // and the second stops on Right, which is disabled next.
    EXPECT_EQ(tabThrough(2, "Shift+Tab"), backward);

    // Hidden or disabled under the focus: the focus leaves it.
    right->Disable();
    driver_.Frame(2);
    EXPECT_EQ(focusedText(), "none");
    // With the focus gone, Tab starts over at the first stop instead of going on from Right to the
    // radio group.
    EXPECT_EQ(tabThrough(1), std::vector<std::string>{"button:First"});
}

// Tab reaches what a scrolling view holds out of sight and scrolls it into view, both ways.
TEST_F(KeyboardFocus, TabReachesWidgetsScrolledOutOfViewAndBringsThemIn) {
    std::vector<WidgetPtr> buttons;
    for (int i = 0; i < 60; ++i) buttons.push_back(NewButton("Button " + std::to_string(i), [] {}));
    driver_.SetContent(NewVScroll(NewVBox(buttons)));
    driver_.Frame(2);
    ASSERT_FALSE(driver_.Find("Button 59", "button")) << "the window shows every button: nothing to scroll";

    // Nothing is focused at the start, so the first press lands on Button 0 and press i + 1 on
    // Button i.
    for (int i = 0; i < 60; ++i) {
        driver_.PressKeyNamed("Tab");
        driver_.Frame(2);
        const std::string name = "Button " + std::to_string(i);
        ASSERT_EQ(focusedText(), "button:" + name);
        const auto shown = driver_.Find(name, "button");
        ASSERT_TRUE(shown) << name << " is focused but not in view";
        // A button showing just a thin strip at the edge of the view could be found too, so its
        // height is checked as well.
        EXPECT_GE(shown->Area.Height, 10.0f) << name << " is only partly in view";
    }
    driver_.PressKeyNamed("Tab");  // wraps to the top
    driver_.Frame(2);
    EXPECT_EQ(focusedText(), "button:Button 0");
    EXPECT_TRUE(driver_.Find("Button 0", "button"));
    // Going back from Button 0 wraps to the last button, so the view has to jump its whole length
    // in one step.
    driver_.PressKeyNamed("Shift+Tab");
    driver_.Frame(2);
    EXPECT_EQ(focusedText(), "button:Button 59");
    EXPECT_TRUE(driver_.Find("Button 59", "button"));
}

TEST_F(KeyboardFocus, EnterSpaceAndArrowsActOnTheFocusedWidget) {
    auto button = NewButton("Press", [this] { taps_.push_back("press"); });
    bool ticked = false;
    auto check = NewCheck("Tick", [&](bool on) { ticked = on; });
    std::string chosen;
    auto radio = NewRadioGroup({"One", "Two", "Three"}, [&](const std::string& option) { chosen = option; });
    std::string level;
    auto select = NewSelect({"debug", "info", "error"}, [&](const std::string& option) { level = option; });
    // Also runs the select's callback: level starts out empty, yet the first step below already
    // expects "info" before any key has reached the select.
    select->SetSelected("info");
    driver_.SetContent(NewVBox({button, check, radio, select}));
    driver_.Frame(2);

    // Holds the full state expected after the key, not the change it makes, so every step also
    // checks that the other widgets were left alone.
    struct Step {
        const char* key;
        std::vector<std::string> taps;
        bool ticked;
        const char* chosen;
        const char* level;
    };
    // On the check box Space ticks and Enter unticks, so both toggle it. Moving onto the radio
    // group chooses nothing; the first Down picks One and the second Two. The select starts on
    // info, so Down gives error, Home gives debug, and Up has nowhere further to go.
    const std::vector<Step> steps = {
        {"Tab", {}, false, "", "info"},           // the button
        {"Enter", {"press"}, false, "", "info"},  // presses it
        {"Space", {"press", "press"}, false, "", "info"},
        {"Tab", {"press", "press"}, false, "", "info"},  // the check box
        {"Space", {"press", "press"}, true, "", "info"},
        {"Enter", {"press", "press"}, false, "", "info"},
        {"Tab", {"press", "press"}, false, "", "info"},  // the radio group
        {"Down", {"press", "press"}, false, "One", "info"},
        {"Down", {"press", "press"}, false, "Two", "info"},
        {"End", {"press", "press"}, false, "Three", "info"},
        {"Up", {"press", "press"}, false, "Two", "info"},
        {"Tab", {"press", "press"}, false, "Two", "info"},  // the select
        {"Down", {"press", "press"}, false, "Two", "error"},
        {"Home", {"press", "press"}, false, "Two", "debug"},
        {"Up", {"press", "press"}, false, "Two", "debug"},  // stays on the first
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        // Ends the test at a key that fails, because the later steps build on this one.
        ASSERT_TRUE(driver_.PressKeyNamed(step.key));
        EXPECT_EQ(taps_, step.taps);
        EXPECT_EQ(ticked, step.ticked);
        EXPECT_EQ(chosen, step.chosen);
        EXPECT_EQ(level, step.level);
    }
}

TEST_F(KeyboardFocus, APressAndReleaseWithinOneFrameStillCounts) {
    auto button = NewButton("Press", [this] { taps_.push_back("press"); });
    driver_.SetContent(NewVBox({button}));
    driver_.Frame(2);
    // A fast typist or a tool sends press and release before the next frame: no key is down
    // when the frame is drawn.
    driver_.Input().Presses.push_back({keys::Tab, ModNone});
    // Enter has to act on the focus that the Tab queued before it has just moved. Were both judged
    // by the focus at the start of the frame, which is none, nothing would be pressed.
    driver_.Input().Presses.push_back({keys::Enter, ModNone});
    driver_.Frame(2);
    EXPECT_EQ(taps_, std::vector<std::string>{"press"});
}

TEST_F(KeyboardFocus, AnEntryTakesTheKeyboardAndGivesOnlyTabBack) {
    auto name = NewEntry();
    auto other = NewEntry();
    std::string submitted;
    name->OnSubmitted = [&](const std::string& text) { submitted = text; };
    auto ok = NewButton("OK", [this] { taps_.push_back("ok"); });
    driver_.SetContent(NewVBox({name, other, ok}));
    driver_.Frame(2);

    driver_.PressKeyNamed("Tab");
    driver_.Type("ab");
    EXPECT_EQ(name->Text(), "ab");
    driver_.PressKeyNamed("Space");  // typed, not an activation
    driver_.PressKeyNamed("Enter");
    // No space at the end: the named key reaches the entry without adding a character, which is
    // what Type is for. Enter submits the text as it stands.
    EXPECT_EQ(submitted, "ab");
    driver_.PressKeyNamed("Tab");
    driver_.Type("c");
    EXPECT_EQ(other->Text(), "c");
    EXPECT_EQ(name->Text(), "ab");
    driver_.PressKeyNamed("Tab");
    driver_.Type("z");  // the button has the focus: nothing is typed anywhere
    driver_.PressKeyNamed("Enter");
    EXPECT_EQ(other->Text(), "c");
    // Exactly one tap: the Enter pressed inside the first entry did not reach the button.
    EXPECT_EQ(taps_, std::vector<std::string>{"ok"});
}

TEST_F(KeyboardFocus, ADialogKeepsTheFocusInsideAndGivesItBackWhenItCloses) {
    auto open = NewButton("Open", nullptr);
    auto after = NewButton("After", [] {});
    driver_.SetContent(NewVBox({open, after}));
    bool confirmed = false;
    DialogPtr dialog;
    // Set after the button is made, because the handler fills the dialog variable declared above.
    // Keeping the pointer outside the handler lets the dialog outlast the call.
    open->OnTapped = [&] {
        auto field = NewEntry();
        dialog = NewCustomConfirm(
            "Name it", "Save", "Cancel", NewVBox({field}), [&](bool yes) { confirmed = yes; }, driver_.Window());
        dialog->Show();
    };
    driver_.Frame(2);
    driver_.PressKeyNamed("Tab");
    driver_.PressKeyNamed("Enter");
    driver_.Frame(2);
    // The dialog's first stop has the focus (an entry: typing goes there).
    EXPECT_EQ(focusedText(), "entry:");
    // Starts from the entry. Cancel comes before Save although the constructor takes them the
    // other way round, and the third press wraps to the entry without visiting Open or After.
    const std::vector<std::string> inside = {"button:Cancel", "button:Save", "entry:", "button:Cancel"};
    EXPECT_EQ(tabThrough(4), inside);
    driver_.PressKeyNamed("Escape");
    driver_.Frame(2);
    EXPECT_FALSE(confirmed);
    EXPECT_TRUE(driver_.Window()->Dialogs().empty());
    // The focus returns to the button that had it when the dialog opened, not to the first stop or
    // to none.
    EXPECT_EQ(focusedText(), "button:Open");
}

TEST_F(KeyboardFocus, AListIsOneStopWhoseArrowsMoveTheSelectionAndWhoseRowKeysGoToIt) {
    auto before = NewButton("Before", [] {});
    auto list = NewList([] { return 50; },
                        [] {
                            return NewHBox({NewLabel("row"), NewButton("Row button", [] {})});
                        },
                        nullptr);
    std::vector<std::string> rowKeys;
    // Writes each key as "row/key/modifiers". It returns true for Enter alone, but other keys that
    // arrive are recorded too.
    list->OnRowKey = [&](int row, int key, int modifiers) {
        rowKeys.push_back(std::to_string(row) + "/" + std::to_string(key) + "/" + std::to_string(modifiers));
        return key == keys::Enter;
    };
    auto after = NewButton("After", [] {});
    driver_.SetContent(NewBorder(before, after, nullptr, nullptr, {list}));
    driver_.Frame(2);

    // The buttons inside rows are no stops of their own.
    const std::vector<std::string> order = {"button:Before", "list:", "button:After"};
    EXPECT_EQ(tabThrough(3), order);
    // The three presses above ended on After, so one step back puts the focus on the list.
    driver_.PressKeyNamed("Shift+Tab");
    struct Step {
        const char* key;
        int selected;
    };
    // No row is selected at first, so the first Down selects row 0 rather than row 1. End goes to
    // 49, the last of the 50 rows.
    for (const Step& step : std::vector<Step>{{"Down", 0}, {"Down", 1}, {"End", 49}, {"Up", 48}, {"Home", 0}}) {
        SCOPED_TRACE(step.key);
        ASSERT_TRUE(driver_.PressKeyNamed(step.key));
        EXPECT_EQ(list->SelectedRow(), step.selected);
    }
    driver_.PressKeyNamed("PageDown");  // a screenful of rows
    // How many rows make a screenful depends on the row height, so only a lower bound is checked.
    const int page = list->SelectedRow();
    EXPECT_GT(page, 3);
    driver_.PressKeyNamed("PageUp");
    EXPECT_EQ(list->SelectedRow(), 0);
    const int row = list->SelectedRow();
    driver_.PressKeyNamed("Enter");
    driver_.PressKeyNamed("Shift+Enter");
    driver_.PressKeyNamed("Ctrl+I");
    // With row 0 selected these read 0/257/0 for Enter, 0/257/2 for Shift+Enter and 0/73/1 for
    // Ctrl+I. The arrows, Home, End and the page keys are absent: the list used them itself.
    const std::vector<std::string> expected = {std::to_string(row) + "/257/0", std::to_string(row) + "/257/2",
                                               std::to_string(row) + "/73/1"};
    EXPECT_EQ(rowKeys, expected);
}

TEST_F(KeyboardFocus, TreeArrowsMoveFoldAndUnfoldAndF6SwitchesPanes) {
    auto tree = NewTree();
    // The empty UID stands for the root. The tree is A with the leaves A/1 and A/2, followed by
    // the leaf B.
    tree->ChildUIDs = [](const Tree::UID& parent) -> std::vector<Tree::UID> {
        if (parent.empty()) return {"A", "B"};
        if (parent == "A") return {"A/1", "A/2"};
        return {};
    };
    tree->IsBranch = [](const Tree::UID& uid) { return uid == "A"; };
    tree->CreateNode = [](bool) { return NewLabel("node"); };
    auto list = NewList([] { return 3; }, [] { return NewLabel("row"); }, nullptr);
    auto search = NewEntry();
    driver_.SetContent(NewHSplit(tree, NewBorder(search, nullptr, nullptr, nullptr, {list})));
    driver_.Frame(2);

    EXPECT_EQ(tabThrough(1, "F6"), std::vector<std::string>{"tree:"});
    struct Step {
        const char* key;
        const char* selected;
        bool open;
    };
    // Right unfolds a closed branch and, pressed again, enters its first child; Left goes from a
    // child to its parent, then folds it. Down from the folded A therefore reaches B, where with A
    // open it would reach A/1.
    for (const Step& step : std::vector<Step>{{"Down", "A", false},
                                              {"Right", "A", true},
                                              {"Right", "A/1", true},
                                              {"Down", "A/2", true},
                                              {"Left", "A", true},
                                              {"Left", "A", false},
                                              {"Down", "B", false},
                                              {"Up", "A", false}}) {
        SCOPED_TRACE(step.key);
        driver_.PressKeyNamed(step.key);
        EXPECT_EQ(tree->Selected(), step.selected);
        EXPECT_EQ(tree->IsBranchOpen("A"), step.open);
    }
    // F6 skips the search field: from pane to pane.
    EXPECT_EQ(tabThrough(2, "F6"), (std::vector<std::string>{"list:", "tree:"}));
}

}  // namespace
}  // namespace toolkit
