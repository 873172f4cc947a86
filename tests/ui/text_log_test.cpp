// The text log widget through real ImGui frames: appends in pieces, only the lines on screen
// drawn, following the end until the user scrolls up.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"

namespace toolkit {
namespace {

// The lines the last frame drew.
std::string Shown(const testing::Driver& driver, const TextLog& log) {
    auto hits = driver.HitsOf(&log);
    return hits.empty() ? std::string("<not drawn>") : hits.front().Text;
}

TEST(TextLogTest, AppendsInPiecesMakeTheLines) {
    struct Case {
        const char* name;
        std::vector<std::string> appends;
        std::string text;
        size_t lines;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, "", 1},
        {"one line with its end", {"one\n"}, "one\n", 2},
        {"a line continued", {"on", "e\ntw", "o"}, "one\ntwo", 2},
        {"empty lines", {"\n\n", "", "\n"}, "\n\n\n", 4},
        {"several lines at once", {"a\nb\nc\n", "d\n"}, "a\nb\nc\nd\n", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Driver driver;
        auto log = NewTextLog();
        driver.SetContent(log);
        for (const auto& piece : c.appends) log->Append(piece);
        driver.Frame(2);
        EXPECT_EQ(log->Text(), c.text);
        EXPECT_EQ(log->LineCount(), c.lines);
        EXPECT_EQ(Shown(driver, *log), c.text);  // all of it fits on screen
    }
}

std::string Numbered(int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

int LinesIn(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1; }

TEST(TextLogTest, OfAHundredThousandLinesOnlyThoseOnScreenAreDrawn) {
    testing::Driver driver({600, 400});
    auto log = NewTextLog();
    driver.SetContent(log);
    log->SetText(Numbered(0, 100000));
    driver.Frame(3);
    EXPECT_EQ(log->LineCount(), 100001u);
    // Scrolled to the end: the last lines, and only a screenful of them.
    std::string shown = Shown(driver, *log);
    EXPECT_NE(shown.find("line 99999"), std::string::npos) << shown;
    EXPECT_LT(LinesIn(shown), 40);
    EXPECT_EQ(shown.find("line 0\n"), std::string::npos);

    // Scrolled up, the view stays where the user put it while lines come in.
    driver.Scroll({300, 200}, 5);
    driver.Frame(2);
    const std::string before = Shown(driver, *log);
    EXPECT_EQ(before.find("line 99999"), std::string::npos) << before;
    log->Append(Numbered(100000, 100010));
    driver.Frame(3);
    EXPECT_EQ(Shown(driver, *log), before);

    // Back at the end, it follows again.
    driver.Scroll({300, 200}, -100);
    driver.Frame(2);
    log->Append(Numbered(100010, 100020));
    driver.Frame(3);
    EXPECT_NE(Shown(driver, *log).find("line 100019"), std::string::npos) << Shown(driver, *log);
}

TEST(TextLogTest, AnEditLastsUntilTheNextTextAndAnUnchangedOneEndsByItself) {
    testing::Driver driver;
    auto log = NewTextLog();
    auto other = NewEntry();
    driver.SetContent(NewVBox({log, other}));
    log->SetText("first\n");
    driver.Frame(2);

    // Tapped and left without a change: the cheap view again.
    ASSERT_TRUE(driver.TapWidget(log.get()));
    driver.Frame();
    EXPECT_TRUE(log->Editing());
    ASSERT_TRUE(driver.TapWidget(other.get()));
    driver.Frame();
    EXPECT_FALSE(log->Editing());

    ASSERT_TRUE(driver.TapWidget(log.get()));
    driver.Frame();
    driver.Type("x");
    driver.Frame();
    EXPECT_EQ(log->Text().size(), 7u);
    log->SetText("second\n");
    driver.Frame(2);
    EXPECT_FALSE(log->Editing());
    EXPECT_EQ(log->Text(), "second\n");
    EXPECT_EQ(Shown(driver, *log), "second\n");
}

}  // namespace
}  // namespace toolkit
