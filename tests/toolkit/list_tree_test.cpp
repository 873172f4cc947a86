// Lists and trees make widgets only for the rows on screen and rebind them as they scroll.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"

namespace toolkit {
namespace {

// The row of a destination list: state icon, two labels, four buttons.
WidgetPtr destinationRow() {
    // The order of these two children matters, since the bar is reached below by its index, 1, to
    // be hidden.
    auto left = NewHBox({NewButtonWithIcon("", Icon::CheckBoxEmpty, nullptr), NewProgressBarInfinite()});
    left->Objects()[1]->Hide();
    // Two boxes deep on purpose: nameLabel steps through the outer box, then the inner one, to
    // reach the first label. "error" stays on screen for any label that no update overwrites.
    auto center = NewHBox({NewHBox({NewLabel("error"), NewLabel("error")})});
    auto right =
        NewHBox({NewButtonWithIcon("", Icon::Information, nullptr), NewButtonWithIcon("", Icon::Edit, nullptr),
                 NewButtonWithIcon("", Icon::Play, nullptr), NewButtonWithIcon("Start", Icon::Login, nullptr)});
    // The two null edges take no slot among the border's objects, so the center sits at index 1,
    // where nameLabel looks for it.
    return NewBorder(nullptr, nullptr, left, right, {center});
}

// Walks down by fixed positions with unchecked casts. A change to the nesting or order in
// destinationRow must be made here too, or the casts yield a wrong type without any error.
std::shared_ptr<Label> nameLabel(const WidgetPtr& row) {
    auto border = std::static_pointer_cast<Container>(row);
    auto center = std::static_pointer_cast<Container>(border->Objects()[1]);  // left, centre, right
    auto labels = std::static_pointer_cast<Container>(center->Objects()[0]);
    return std::static_pointer_cast<Label>(labels->Objects()[0]);
}

// Compares three counts for the same list: rows bound, widgets created and distinct ids passed to
// the update callback. All must stay near the number of rows that fit the window, whatever the
// length of the list.
TEST(ListTest, HundredThousandRowsBuildOnlyTheVisibleOnes) {
    testing::Driver driver({800, 600});
    constexpr int kRows = 100000;
    // A set, so a row that is bound again in a later frame still counts once.
    std::set<int> updated;
    auto list = NewList([] { return kRows; }, destinationRow,
                        [&](int id, const WidgetPtr& row) {
                            updated.insert(id);
                            nameLabel(row)->SetText("destination " + std::to_string(id));
                        });
    driver.SetContent(list);
    driver.Frame();
    const int visible = static_cast<int>(list->BoundRows().size());
    // The bounds are loose because the row height comes from the theme: 600 / 40 gives about 15
    // rows, well inside 5 to 30.
    EXPECT_GT(visible, 5);
    EXPECT_LT(visible, 30);  // 600 units of window / a row of about 40
    // One widget more than the bound rows is tolerated, but not one per list entry.
    EXPECT_LE(list->CreatedItems(), visible + 1);
    EXPECT_EQ(updated.size(), static_cast<size_t>(visible));
    EXPECT_TRUE(driver.Shows("destination 0"));
    // Each row holds exactly one "Start" button, so the number of hits is the number of rows
    // really drawn.
    EXPECT_EQ(driver.FindAll("Start").size(), static_cast<size_t>(visible));

    list->ScrollTo(kRows - 1);
    driver.Frame(3);
    EXPECT_TRUE(driver.Shows("destination 99999"));
    EXPECT_FALSE(driver.Shows("destination 0"));
    EXPECT_EQ(list->BoundRows().back(), kRows - 1);
    // The far jump reused the row widgets instead of making new ones.
    EXPECT_LE(list->CreatedItems(), visible + 2);
    // The set now holds ids from the top and from the bottom, about 15 + 15 = 30 against a limit
    // of 45. Binding the rows passed over by the jump would push it towards 100000.
    EXPECT_LT(updated.size(), static_cast<size_t>(3 * visible));

    // A refresh rebinds the rows on screen only.
    updated.clear();
    list->Refresh();
    driver.Frame();
    EXPECT_EQ(updated.size(), list->BoundRows().size());
    // The set is ordered, so its first element is the lowest id rebound, which must be the topmost
    // row on screen.
    EXPECT_EQ(*updated.begin(), list->BoundRows().front());
}

// The count callback reads length by reference, so the list sees the new value when it asks again.
// Rows 2 and up were bound before and must be let go, not updated with ids that no longer exist.
TEST(ListTest, ShrinkingTheListDropsRowsPastTheEnd) {
    testing::Driver driver({800, 600});
    int length = 50;
    auto list = NewList([&] { return length; }, [] { return NewLabel(""); },
                        [](int id, const WidgetPtr& row) {
                            std::static_pointer_cast<Label>(row)->SetText("row " + std::to_string(id));
                        });
    driver.SetContent(list);
    EXPECT_TRUE(driver.Shows("row 3"));
    length = 2;
    list->Refresh();
    driver.Frame();
    // All remaining rows fit the window, so the bound ids are exactly the whole list.
    EXPECT_EQ(list->BoundRows(), (std::vector<int>{0, 1}));
    EXPECT_FALSE(driver.Shows("row 3"));
}

TEST(TreeTest, OpensBranchesAndSelectsThroughCallbacks) {
    testing::Driver driver({400, 400});
    // Maps a node to its children. The empty uid is the invisible root, so its entry lists the
    // top-level rows.
    const std::map<std::string, std::vector<std::string>> children{{"", {"default", "prod"}},
                                                                   {"prod", {"prod/sap", "prod/rdp"}}};
    const std::map<std::string, std::string> titles{
        {"default", "All Destinations"}, {"prod", "prod"}, {"prod/sap", "sap"}, {"prod/rdp", "rdp"}};
    auto tree = NewTree();
    tree->ChildUIDs = [&](const std::string& uid) {
        auto it = children.find(uid);
        // A node without an entry, such as "default", gets an empty list of children.
        return it == children.end() ? std::vector<std::string>{} : it->second;
    };
    tree->IsBranch = [&](const std::string& uid) { return children.count(uid) > 0; };
    // The text is a marker: if a node were drawn before UpdateNode had filled it, "Draw Error"
    // would show, which is checked below.
    tree->CreateNode = [](bool) { return NewLabel("Draw Error"); };
    tree->UpdateNode = [&](const std::string& uid, bool, const WidgetPtr& node) {
        // at() throws for a uid without a title, so an update for the root or an unknown node
        // would fail the test.
        std::static_pointer_cast<Label>(node)->SetText(titles.at(uid));
    };
    std::vector<std::string> selected, opened;
    tree->OnSelected = [&](const std::string& uid) { selected.push_back(uid); };
    tree->OnBranchOpened = [&](const std::string& uid) { opened.push_back(uid); };
    driver.SetContent(tree);

    EXPECT_TRUE(driver.Shows("All Destinations"));
    EXPECT_TRUE(driver.Shows("prod"));
    EXPECT_FALSE(driver.Shows("sap"));
    EXPECT_FALSE(driver.Shows("Draw Error"));

    // The arrow and the label of a row are separate hits, told apart by their kind. The arrow's
    // text names the action, so it turns into "Collapse prod" once the branch is open.
    ASSERT_TRUE(driver.Tap("Expand prod", "tree-arrow"));  // the arrow opens without selecting
    EXPECT_EQ(opened, std::vector<std::string>{"prod"});
    EXPECT_TRUE(selected.empty());
    EXPECT_TRUE(driver.Shows("sap"));
    EXPECT_TRUE(driver.Find("Collapse prod", "tree-arrow"));
    // Rows are listed depth first: the children of an open branch follow directly after it.
    EXPECT_EQ(tree->VisibleRows(), (std::vector<std::string>{"default", "prod", "prod/sap", "prod/rdp"}));

    // The label of a branch selects it (its panel lists what lies under it) and folds nothing.
    ASSERT_TRUE(driver.Tap("prod", "label"));
    EXPECT_EQ(selected, std::vector<std::string>{"prod"});
    EXPECT_TRUE(driver.Shows("sap"));
    selected.clear();

    ASSERT_TRUE(driver.Tap("rdp", "label"));
    EXPECT_EQ(selected, std::vector<std::string>{"prod/rdp"});
    tree->Select("prod/rdp");  // selecting the selected node again changes nothing
    tree->Select("default");
    // The tap gives the first entry, the repeated Select adds none, and the move to "default"
    // gives the second.
    EXPECT_EQ(selected, (std::vector<std::string>{"prod/rdp", "default"}));
}

// Each node here, the root included, has "loop" as its child, so following open branches without a
// check would never end.
TEST(TreeTest, ANodeListedUnderItselfDoesNotHang) {
    testing::Driver driver({400, 400});
    auto tree = NewTree();
    tree->ChildUIDs = [](const std::string& uid) {
        return uid.empty() ? std::vector<std::string>{"loop"} : std::vector<std::string>{"loop"};
    };
    tree->IsBranch = [](const std::string&) { return true; };
    tree->CreateNode = [](bool) { return NewLabel(""); };
    tree->UpdateNode = [](const std::string&, bool, const WidgetPtr&) {};
    // Opened before the tree becomes the content, so the cycle is already there when the rows are
    // first worked out.
    tree->OpenBranch("loop");
    driver.SetContent(tree);
    // The first row is the top-level node and the second is the same uid as its own child. That
    // inner one is not expanded again, although its uid counts as open.
    EXPECT_EQ(tree->VisibleRows(), (std::vector<std::string>{"loop", "loop"}));
}

}  // namespace
}  // namespace toolkit
