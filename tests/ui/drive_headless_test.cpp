// The driver's naming of widgets and its tap, type, set and key verbs, which the automation
// server of the real client runs too, on a headless window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"

namespace toolkit {
namespace {

class DriverVerbs : public ::testing::Test {
protected:
    void SetUp() override {
        first_ = NewEntry();
        second_ = NewEntry();
        second_->SetText("old text");
        auto goTop = NewButton("Go", [this] { taps_.push_back("go top"); });
        auto goBottom = NewButton("Go", [this] { taps_.push_back("go bottom"); });
        auto add = NewButtonWithIcon("", Icon::Add, [this] { taps_.push_back("add"); });
        driver_.SetContent(NewVBox({goTop, first_, NewHBox({add, second_}), goBottom}));
        driver_.Window()->AddShortcut({'K', ModControl}, [this] { taps_.push_back("ctrl+k"); });
        driver_.Frame(2);
    }

    testing::Driver driver_;
    std::shared_ptr<Entry> first_, second_;
    std::vector<std::string> taps_;
};

TEST_F(DriverVerbs, NamesPickWidgetsTopToBottom) {
    struct Case {
        std::string query;
        int index;
        std::vector<std::string> taps;
    };
    const std::vector<Case> cases = {
        {"Go", 0, {"go top"}},    {"Go", 1, {"go bottom"}}, {"Go", 2, {}},  // only two are shown
        {"icon:add", 0, {"add"}}, {"icon:search", 0, {}},   {"Nothing shows this", 0, {}},
    };
    for (const auto& c : cases) {
        taps_.clear();
        EXPECT_EQ(driver_.TapMatching(c.query, c.index), !c.taps.empty()) << c.query << " " << c.index;
        EXPECT_EQ(taps_, c.taps) << c.query << " " << c.index;
    }
}

TEST_F(DriverVerbs, EntriesAreNamedByTheirPlaceAndTypedIntoOnceTapped) {
    ASSERT_TRUE(driver_.TapMatching("entry:1"));
    driver_.Type("!");
    EXPECT_EQ(second_->Text(), "old text!");
    EXPECT_EQ(first_->Text(), "");
    EXPECT_FALSE(driver_.TapMatching("entry:2"));
    EXPECT_FALSE(driver_.TapMatching("entry:x"));

    // Set replaces the whole text, also with nothing.
    EXPECT_TRUE(driver_.SetEntry(1, "new"));
    EXPECT_EQ(second_->Text(), "new");
    EXPECT_TRUE(driver_.SetEntry(0, "first"));
    EXPECT_EQ(first_->Text(), "first");
    EXPECT_EQ(second_->Text(), "new");
    EXPECT_TRUE(driver_.SetEntry(1, ""));
    EXPECT_EQ(second_->Text(), "");
    EXPECT_FALSE(driver_.SetEntry(2, "none"));
}

TEST_F(DriverVerbs, KeysByName) {
    struct Case {
        std::string name;
        int key, modifiers;
    };
    const std::vector<Case> known = {{"Enter", 257, ModNone},     {"Escape", 256, ModNone},
                                     {"Tab", 258, ModNone},       {"Up", 265, ModNone},
                                     {"Down", 264, ModNone},      {"Ctrl+F", 'F', ModControl},
                                     {"Ctrl+k", 'K', ModControl}, {"Ctrl+Shift+Tab", 258, ModControl | ModShift}};
    for (const auto& c : known) {
        EXPECT_EQ(testing::Driver::KeyByName(c.name), (std::pair{c.key, c.modifiers})) << c.name;
    }
    for (std::string unknown : {"", "Ctrl+", "Enterr", "F13", "Ctrl+?"}) {
        EXPECT_FALSE(testing::Driver::KeyByName(unknown)) << unknown;
    }

    EXPECT_TRUE(driver_.PressKeyNamed("Ctrl+K"));
    EXPECT_EQ(taps_, std::vector<std::string>{"ctrl+k"});
    EXPECT_FALSE(driver_.PressKeyNamed("Hyper+K"));
}

}  // namespace
}  // namespace toolkit
