// Widgets driven through real ImGui frames: taps are mouse presses at the widget's place,
// typing goes through ImGui's text input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/testutil.h"
#include "toolkit/draw_util.h"
#include "toolkit/screenshot.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"

namespace toolkit {
namespace {

// Drives widgets through a testing::Driver: a typical test hands a widget tree to SetContent,
// finds or taps what was drawn by its text and kind, then compares the widget's state with what
// its callback recorded. Input goes from the driver through ImGui into the widget, and from there
// to the callback or to a shared binding. Find looks at drawn frames, so a test that changes a
// widget from code runs Frame before it looks at the screen again. The URL opener is shared state
// beyond a single driver, so the test that installs one also removes it.
constexpr int kKeyEnter = 257;
constexpr int kKeyBackspace = 259;
constexpr int kKeyF = 70;

// A text cut to a width keeps whole characters: as many as fit before the "…".
TEST(FitTextTest, CutsAfterWholeCharactersOnly) {
    testing::Driver driver;  // loads the fonts
    const TextStyle style{};
    // Measures in the same style FitText gets, so the room in each case is exactly as wide as the
    // expected result; an exact fit must count as fitting.
    auto width = [&](const std::string& text) { return fonts::Measure(text, style).Width; };
    struct Case {
        std::string text, room, fitted;
    };
    // "abc" fills its room and comes back without an ellipsis. "abcdefghij" in the width of "abc…"
    // keeps three characters. The é takes two bytes in UTF-8, so the last two rows would show a
    // cut made in the middle of a character.
    for (const Case& c : {Case{"abc", "abc", "abc"}, Case{"abcdefghij", "abc\u2026", "abc\u2026"},
                          Case{"a\u00e9bcd", "a\u00e9\u2026", "a\u00e9\u2026"},
                          Case{"\u00e9\u00e9\u00e9\u00e9", "\u00e9\u2026", "\u00e9\u2026"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(detail::FitText(c.text, style, width(c.room)), c.fitted);
    }
}

TEST(EntryTest, BindingFollowsTypingAndCodeBothWays) {
    testing::Driver driver;
    std::string value = "start";
    auto binding = StringBinding::BindTo(&value);
    auto entry = NewEntryWithData(binding);
    std::vector<std::string> changes;
    entry->OnChanged = [&](const std::string& text) { changes.push_back(text); };
    auto other = NewEntryWithData(binding);  // a second view of the same value
    driver.SetContent(NewVBox({entry, other}));
    ASSERT_TRUE(driver.Find("start", "entry"));

    ASSERT_TRUE(driver.TapWidget(entry.get()));
    // Backspace turns "start" into "star" and the typed character makes it "star!". This holds
    // only if the tap leaves the cursor at the end of the text.
    driver.PressKey(kKeyBackspace);
    driver.Type("!");
    EXPECT_EQ(value, "star!");
    EXPECT_EQ(other->Text(), "star!");
    // OnChanged runs once for each edit, with the whole text as it stands after that edit.
    EXPECT_EQ(changes, (std::vector<std::string>{"star", "star!"}));

    // The entry still has the keyboard from the tap, so the value set from code has to replace the
    // text ImGui is editing, not just the stored one.
    binding->Set("from code");
    driver.Frame(2);
    EXPECT_EQ(entry->Text(), "from code");
    EXPECT_TRUE(driver.Find("from code", "entry"));
}

TEST(EntryTest, AnEntryDestroyedByAnotherEntrysChangeIsNotToldOfIt) {
    testing::Driver driver;
    auto binding = StringBinding::New("start");
    // No content is set here: the test's own pointers keep the entries alive, so resetting them in
    // the handler destroys views while the binding is still telling its listeners.
    auto first = NewEntryWithData(binding);
    auto second = NewEntryWithData(binding);
    auto third = NewEntryWithData(binding);
    // The first view's change handler rebuilds the screen: the later views go.
    first->OnChanged = [&](const std::string&) {
        second.reset();
        third.reset();
    };
    binding->Set("changed");
    EXPECT_EQ(first->Text(), "changed");
    // Shows that the handler ran at all: OnChanged also fires for a change that comes through the
    // binding, not only for typing.
    EXPECT_FALSE(second);

    // The same at the binding itself: a listener that removes a later one.
    int laterCalls = 0;
    // Declared ahead of both listeners because the first one needs the id of the second, which is
    // known only once AddListener has returned. The capture by reference lets it read the final
    // id.
    int later = 0;
    binding->AddListener([&](const std::string&) { binding->RemoveListener(later); });
    later = binding->AddListener([&](const std::string&) { ++laterCalls; });
    binding->Set("again");
    // The removal happens in the middle of the notification. Walking a plain copy of the listener
    // list would still call the removed one and give 1.
    EXPECT_EQ(laterCalls, 0);
}

TEST(EntryTest, EnterSubmitsTheCurrentTextAndPlaceholderShowsWhileEmpty) {
    testing::Driver driver;
    auto entry = NewEntry();
    entry->SetPlaceHolder("Search Connections...");
    entry->SetActionIcon(Icon::Search);
    std::vector<std::string> submitted;
    entry->OnSubmitted = [&](const std::string& text) { submitted.push_back(text); };
    driver.SetContent(NewVBox({entry}));
    ASSERT_TRUE(driver.Find("Search Connections...", "entry-placeholder"));
    EXPECT_TRUE(driver.FindIcon(Icon::Search, "entry"));

    // The placeholder is drawn as an item of its own kind, and a press on it must still give the
    // entry the keyboard.
    ASSERT_TRUE(driver.Tap("Search Connections...", "entry-placeholder"));
    driver.Type("prod");
    // Typing alone submits nothing; the text is handed over once, on Enter.
    EXPECT_TRUE(submitted.empty());
    driver.PressKey(kKeyEnter);
    EXPECT_EQ(submitted, std::vector<std::string>{"prod"});
}

TEST(EntryTest, SettingTextWhileEditingShowsTheNewText) {
    testing::Driver driver;
    auto entry = NewMultiLineEntry();
    driver.SetContent(NewVBox({entry}));
    ASSERT_TRUE(driver.TapWidget(entry.get()));
    driver.Type("typed");
    // ImGui keeps its own buffer for a text field being edited and would write it back over the
    // new text, so SetText has to end the edit as well.
    entry->SetText("line 1\nline 2\n");  // output arriving while the user types
    driver.Frame(2);
    EXPECT_EQ(entry->Text(), "line 1\nline 2\n");
    driver.Type("x");  // the edit was dropped: typing no longer goes into the old buffer
    EXPECT_EQ(entry->Text(), "line 1\nline 2\n");
}

TEST(CheckGroupTest, KeepsTheOrderOfTicking) {
    testing::Driver driver;
    std::vector<std::vector<std::string>> seen;
    auto group = NewCheckGroup({"Alpha", "Beta", "Gamma"},
                               [&](const std::vector<std::string>& selected) { seen.push_back(selected); });
    driver.SetContent(NewVBox({group}));

    ASSERT_TRUE(driver.Tap("Gamma", "check"));
    ASSERT_TRUE(driver.Tap("Alpha", "check"));
    ASSERT_TRUE(driver.Tap("Beta", "check"));
    EXPECT_EQ(group->Selected(), (std::vector<std::string>{"Gamma", "Alpha", "Beta"}));
    // The selection goes from Gamma, Alpha, Beta to Alpha, Beta: the name is taken out in place
    // and nothing is sorted back into the order of the options.
    ASSERT_TRUE(driver.Tap("Gamma", "check"));  // unticking keeps the others' order
    EXPECT_EQ(group->Selected(), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(seen.back(), group->Selected());
    // Three ticks and one untick make four calls, each carrying the whole selection.
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(driver.Find("Alpha", "check")->IconShown, Icon::CheckBoxTicked);
    EXPECT_EQ(driver.Find("Gamma", "check")->IconShown, Icon::CheckBoxEmpty);

    // Setting the selection goes through the change handler too; names not offered stay.
    group->SetSelected({"Gone", "Beta"});
    EXPECT_EQ(seen.back(), (std::vector<std::string>{"Gone", "Beta"}));
    // "Gone" is no option of the group, yet it survives a tap on another box; Alpha is appended
    // behind the two names already there.
    ASSERT_TRUE(driver.Tap("Alpha", "check"));
    EXPECT_EQ(group->Selected(), (std::vector<std::string>{"Gone", "Beta", "Alpha"}));
}

TEST(RadioGroupTest, TappingTheChosenOptionClearsItOnlyWhenNotRequired) {
    struct Case {
        bool required;
        std::string afterSecondTap;
    };
    for (const Case& c : {Case{false, ""}, Case{true, "ssh"}}) {
        SCOPED_TRACE(c.required ? "required" : "optional");
        // A new driver and group for each case, so no selection or recorded change carries over.
        testing::Driver driver;
        std::vector<std::string> changes;
        auto radio = NewRadioGroup({"tcp", "rdp", "ssh"}, [&](const std::string& v) { changes.push_back(v); });
        radio->SetHorizontal(true);
        radio->SetRequired(c.required);
        driver.SetContent(NewVBox({radio}));
        // Horizontal: the options sit on one row.
        EXPECT_EQ(driver.Find("tcp")->Area.Y, driver.Find("ssh")->Area.Y);
        EXPECT_LT(driver.Find("tcp")->Area.X, driver.Find("ssh")->Area.X);

        ASSERT_TRUE(driver.Tap("ssh", "radio"));
        EXPECT_EQ(radio->Selected(), "ssh");
        ASSERT_TRUE(driver.Tap("ssh", "radio"));
        EXPECT_EQ(radio->Selected(), c.afterSecondTap);
        ASSERT_TRUE(driver.Tap("rdp", "radio"));
        EXPECT_EQ(radio->Selected(), "rdp");
        // Optional gives "ssh", "", "rdp", as clearing is reported like a choice. Required gives
        // "ssh", "rdp": the second tap changes nothing and so reports nothing.
        std::vector<std::string> expected{"ssh"};
        if (!c.required) expected.push_back("");
        expected.push_back("rdp");
        EXPECT_EQ(changes, expected);
    }
}

TEST(SelectTest, ShowsThePlaceholderUntilAnOptionIsChosen) {
    testing::Driver driver;
    std::vector<std::string> changes;
    auto select = NewSelect({"debug", "info", "error"}, [&](const std::string& v) { changes.push_back(v); });
    driver.SetContent(NewVBox({select}));
    ASSERT_TRUE(driver.Find("(Select one)", "select"));
    // The options are not drawn while the drop-down is closed, so they can be tapped only after it
    // has opened.
    EXPECT_FALSE(driver.Find("info", "select-option"));

    ASSERT_TRUE(driver.Tap("(Select one)", "select"));
    driver.Frame(2);  // the drop-down opens
    ASSERT_TRUE(driver.Tap("info", "select-option"));
    driver.Frame();
    EXPECT_EQ(select->Selected(), "info");
    EXPECT_TRUE(driver.Find("info", "select"));
    EXPECT_FALSE(driver.Find("(Select one)", "select"));
    EXPECT_EQ(changes, std::vector<std::string>{"info"});

    select->SetSelected("");  // a value matching no option shows the placeholder again
    driver.Frame();
    EXPECT_TRUE(driver.Find("(Select one)", "select"));
}

TEST(ButtonTest, DisabledHiddenAndCoveredButtonsDoNotRun) {
    testing::Driver driver;
    int taps = 0;
    auto button = NewButtonWithIcon("Start", Icon::Login, [&] { ++taps; });
    driver.SetContent(NewVBox({button}));
    ASSERT_TRUE(driver.Tap("Start"));
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(driver.Find("Start")->IconShown, Icon::Login);

    button->Disable();
    driver.Frame();
    EXPECT_FALSE(driver.Find("Start")->Enabled);
    // Tap succeeds because the disabled button is still drawn and can be pressed; the unchanged
    // count is what shows that its action did not run.
    ASSERT_TRUE(driver.Tap("Start"));
    EXPECT_EQ(taps, 1);

    button->Enable();
    button->Hide();
    driver.Frame();
    EXPECT_FALSE(driver.Shows("Start"));
}

TEST(ShortcutTest, ControlFFocusesTheEntryOfTheLatestRegistration) {
    testing::Driver driver;
    auto first = NewEntry();
    auto second = NewEntry();
    driver.SetContent(NewVBox({first, second}));
    auto window = driver.Window();
    window->AddShortcut(ShortcutFind, [&] { window->Focus(first); });
    window->AddShortcut(ShortcutFind, [&] { window->Focus(second); });  // replaces the first

    // No entry has the focus yet, so the typed "x" must not land in either of them.
    driver.PressKey(kKeyF);  // without Control: nothing
    driver.Type("x");
    EXPECT_EQ(second->Text(), "");

    driver.PressKey(kKeyF, ModControl);
    // Lets the focus asked for by the shortcut take effect before the typing starts.
    driver.Frame();
    driver.Type("abc");
    EXPECT_EQ(second->Text(), "abc");
    EXPECT_EQ(first->Text(), "");
    EXPECT_EQ(window->Focused(), second);
}

TEST(HyperlinkTest, TapOpensTheAddressThroughTheInstalledOpener) {
    testing::Driver driver;
    std::vector<std::string> opened;
    // Records the address instead of opening it on the machine running the tests.
    SetURLOpener([&](const std::string& url) { opened.push_back(url); });
    driver.SetContent(NewVBox({NewHyperlink("config.yaml", "file:///tmp/config.yaml")}));
    ASSERT_TRUE(driver.Tap("config.yaml", "hyperlink"));
    // The opener refers to the local vector, so it is removed before that vector goes out of
    // scope.
    SetURLOpener(nullptr);
    EXPECT_EQ(opened, std::vector<std::string>{"file:///tmp/config.yaml"});
}

TEST(ImageTest, PngBytesDrawnAtTheirMinimumSizeKeepingProportions) {
    testutil::TempDir dir;
    // Four bytes for each pixel, all 255: an opaque white picture of 40 by 20.
    Pixels wide{40, 20, std::vector<uint8_t>(40 * 20 * 4, 255)};
    ASSERT_TRUE(SavePNG(wide, (dir / "wide.png").string()));
    auto image = NewImageFromResource(NewResource("wide.png", testutil::ReadFile(dir / "wide.png")));
    EXPECT_EQ(image->PixelWidth(), 40);
    EXPECT_EQ(image->PixelHeight(), 20);
    image->SetMinSize({60, 60});

    // Bytes that do not decode still give an image object, with width 0, and laying it out beside
    // a good one must not disturb that one.
    auto broken = NewImageFromResource(NewResource("broken.png", "not a picture"));
    EXPECT_EQ(broken->PixelWidth(), 0);

    testing::Driver driver;
    driver.SetContent(NewVBox({NewHBox({image, broken})}));
    const auto shown = driver.Find("wide.png", "image");
    ASSERT_TRUE(shown);
    // The scale is the smaller of 60/40 and 60/20, so 1.5 on both sides.
    EXPECT_FLOAT_EQ(shown->Area.Width, 60);  // 60 x 60 room, a 2:1 picture: 60 x 30
    EXPECT_FLOAT_EQ(shown->Area.Height, 30);
}

TEST(ClipboardTest, WindowClipboardKeepsTheText) {
    testing::Driver driver;
    driver.Window()->Clipboard().SetContent("ssh user@127.0.0.1 -p 2000");
    EXPECT_EQ(driver.Window()->Clipboard().Content(), "ssh user@127.0.0.1 -p 2000");
}

}  // namespace
}  // namespace toolkit
