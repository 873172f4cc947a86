// The text ranges a reader asks for, the repair of text that is not UTF-8, and the role and state
// numbers checked against the reader library's own constants.
#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>

#include "desktop_bus/accessible.h"
#include "desktop_bus/text.h"

namespace db = desktop_bus;

namespace {

// Turns a range back into UTF-8 so a case can state its expected text directly. Offsets count code
// points, not bytes: "ü" is one position here though it takes two bytes in UTF-8. The range must
// satisfy 0 <= Start <= End, since a negative value would wrap to a huge size_t in the casts;
// substr throws if Start lies beyond the text's length, while Start equal to the length gives "".
std::string Slice(const std::u32string& text, db::TextRange r) {
    return db::Utf8(
        std::u32string_view(text).substr(static_cast<size_t>(r.Start), static_cast<size_t>(r.End - r.Start)));
}

// Each row asks for the unit around, before or after an offset. A start boundary makes a unit run
// from one start to the next, so it keeps what trails it: WordStart at 7 gives 6..12, "über  ". An
// end boundary runs from one end to the next and takes the leading gap instead: WordEnd at 7 gives
// 5..10, " über".
TEST(TextRanges, AtBeforeAfterAnOffset) {
    // Positions used by the rows: "Start" 0..4, "ü" 6, two spaces at 10 and 11, "SAP" 12..14, line
    // breaks at 15 and 28, "zweite" from 16. The length is 29, so 99 is clamped to 29, where no
    // character follows, and -5 to 0, the "S".
    const std::u32string text = db::CodePoints("Start über  SAP\nzweite Zeile\n");
    enum Which { At, Before, After };
    struct Case {
        Which which;
        int offset;
        // Decides where units begin and end; the same offset yields different text per boundary,
        // as offset 20 shows: LineStart keeps the break after the line, LineEnd the one before it.
        db::Boundary boundary;
        std::string want;
    } cases[] = {
        {At, 6, db::Boundary::Char, "ü"},
        {Before, 6, db::Boundary::Char, " "},
        {After, 6, db::Boundary::Char, "b"},
        {At, 0, db::Boundary::WordStart, "Start "},
        {At, 7, db::Boundary::WordStart, "über  "},
        {At, 10, db::Boundary::WordStart, "über  "},  // in the space after a word: that word
        {Before, 7, db::Boundary::WordStart, "Start "},
        {After, 7, db::Boundary::WordStart, "SAP\n"},
        {At, 7, db::Boundary::WordEnd, " über"},
        {At, 2, db::Boundary::WordEnd, "Start"},
        {At, 3, db::Boundary::LineStart, "Start über  SAP\n"},
        {At, 20, db::Boundary::LineStart, "zweite Zeile\n"},
        {After, 3, db::Boundary::LineStart, "zweite Zeile\n"},
        {Before, 3, db::Boundary::LineStart, ""},  // nothing before the first line
        {Before, 20, db::Boundary::LineStart, "Start über  SAP\n"},
        {At, 20, db::Boundary::LineEnd, "\nzweite Zeile"},
        {At, 99, db::Boundary::Char, ""},  // past the end: clamped
        {At, -5, db::Boundary::Char, "S"},
        {After, 27, db::Boundary::LineStart, ""},  // nothing after the last line
    };
    for (const auto& c : cases) {
        // The rows share one assertion, so a failure needs the row's inputs to be identified;
        // Which prints as 0 for At, 1 for Before and 2 for After.
        SCOPED_TRACE(testing::Message() << "which " << c.which << " offset " << c.offset << " boundary "
                                        << static_cast<int>(c.boundary));
        db::TextRange r = c.which == At       ? db::RangeAt(text, c.offset, c.boundary)
                          : c.which == Before ? db::RangeBefore(text, c.offset, c.boundary)
                                              : db::RangeAfter(text, c.offset, c.boundary);
        EXPECT_EQ(Slice(text, r), c.want);
    }
}

// Unlike the start and end boundaries above, a granularity yields the bare unit: offset 7 gives
// "über" without the spaces after it, and a line comes without its break. A gap between words
// counts as a unit of its own.
TEST(TextRanges, StringAtAGranularity) {
    // This text has no final line break and 22 code points, so offset 22 is the end itself and has
    // no word, while 18 falls in a last line that ends with the text.
    const std::u32string text = db::CodePoints("Start über  SAP\nzweite");
    struct Case {
        int offset;
        db::Granularity granularity;
        std::string want;
    } cases[] = {
        {6, db::Granularity::Char, "ü"},
        {7, db::Granularity::Word, "über"},
        {11, db::Granularity::Word, "  "},  // between words: the space
        {3, db::Granularity::Line, "Start über  SAP"},
        {15, db::Granularity::Line, "Start über  SAP"},  // on the line break: the line it ends
        {18, db::Granularity::Paragraph, "zweite"},
        {22, db::Granularity::Word, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset);
        EXPECT_EQ(Slice(text, db::StringAt(text, c.offset, c.granularity)), c.want);
    }
}

// D-Bus strings must be valid UTF-8 without NUL, so each bad byte here has to come out as U+FFFD,
// encoded EF BF BD, with its neighbours kept.
TEST(TextRanges, InvalidUtf8IsRepairedNeverPassedOn) {
    EXPECT_EQ(db::ValidUtf8("über"), "über");
    // The literal is split because a hex escape takes every hex digit that follows: written
    // together, "\xffb" would be a single escape.
    EXPECT_EQ(db::ValidUtf8("a\xff"
                            "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(db::ValidUtf8("\xC3"), "\xEF\xBF\xBD");  // cut inside a character
    // The explicit length 3 keeps the NUL inside the string; built from the bare literal it would
    // end after "a". Only the absence of a NUL is required, not what replaces it.
    EXPECT_EQ(db::ValidUtf8(std::string("a\0b", 3)).find('\0'), std::string::npos);
    // Decoding repairs in the same way: one bad byte becomes one code point, so the offsets of the
    // characters after it stay well defined.
    EXPECT_EQ(db::CodePoints("a\xff"
                             "b"),
              U"a\uFFFDb");
    // Characters of one, two and three bytes survive the trip to code points and back unchanged.
    EXPECT_EQ(db::Utf8(db::CodePoints("Ä ü €")), "Ä ü €");
}

// Roles and states cross the bus as plain numbers, so a wrong value would still be accepted and
// simply announce something else. Comparing with the constants of the installed header catches
// that.
TEST(ProtocolNumbers, MatchTheReaderLibrary) {
    struct RoleCase {
        db::Role ours;
        int theirs;
        const char* name;
    } roles[] = {
        {db::Role::Alert, ATSPI_ROLE_ALERT, "alert"},
        {db::Role::CheckBox, ATSPI_ROLE_CHECK_BOX, "check box"},
        {db::Role::ComboBox, ATSPI_ROLE_COMBO_BOX, "combo box"},
        {db::Role::Dialog, ATSPI_ROLE_DIALOG, "dialog"},
        {db::Role::Filler, ATSPI_ROLE_FILLER, "filler"},
        {db::Role::Frame, ATSPI_ROLE_FRAME, "frame"},
        {db::Role::Image, ATSPI_ROLE_IMAGE, "image"},
        {db::Role::Label, ATSPI_ROLE_LABEL, "label"},
        {db::Role::List, ATSPI_ROLE_LIST, "list"},
        {db::Role::ListItem, ATSPI_ROLE_LIST_ITEM, "list item"},
        {db::Role::MenuItem, ATSPI_ROLE_MENU_ITEM, "menu item"},
        {db::Role::Panel, ATSPI_ROLE_PANEL, "panel"},
        {db::Role::PasswordText, ATSPI_ROLE_PASSWORD_TEXT, "password text"},
        {db::Role::ProgressBar, ATSPI_ROLE_PROGRESS_BAR, "progress bar"},
        {db::Role::PushButton, ATSPI_ROLE_PUSH_BUTTON, "push button"},
        {db::Role::RadioButton, ATSPI_ROLE_RADIO_BUTTON, "radio button"},
        {db::Role::ScrollPane, ATSPI_ROLE_SCROLL_PANE, "scroll pane"},
        {db::Role::Separator, ATSPI_ROLE_SEPARATOR, "separator"},
        {db::Role::Slider, ATSPI_ROLE_SLIDER, "slider"},
        {db::Role::SpinButton, ATSPI_ROLE_SPIN_BUTTON, "spin button"},
        {db::Role::SplitPane, ATSPI_ROLE_SPLIT_PANE, "split pane"},
        {db::Role::StatusBar, ATSPI_ROLE_STATUS_BAR, "status bar"},
        {db::Role::Text, ATSPI_ROLE_TEXT, "text"},
        {db::Role::ToggleButton, ATSPI_ROLE_TOGGLE_BUTTON, "toggle button"},
        {db::Role::ToolTip, ATSPI_ROLE_TOOL_TIP, "tool tip"},
        {db::Role::Tree, ATSPI_ROLE_TREE, "tree"},
        {db::Role::TreeTable, ATSPI_ROLE_TREE_TABLE, "tree table"},
        {db::Role::Unknown, ATSPI_ROLE_UNKNOWN, "unknown"},
        {db::Role::Window, ATSPI_ROLE_WINDOW, "window"},
        {db::Role::Paragraph, ATSPI_ROLE_PARAGRAPH, "paragraph"},
        {db::Role::Application, ATSPI_ROLE_APPLICATION, "application"},
        {db::Role::Entry, ATSPI_ROLE_ENTRY, "entry"},
        {db::Role::Heading, ATSPI_ROLE_HEADING, "heading"},
        {db::Role::Form, ATSPI_ROLE_FORM, "form"},
        {db::Role::Link, ATSPI_ROLE_LINK, "link"},
        {db::Role::TreeItem, ATSPI_ROLE_TREE_ITEM, "tree item"},
        {db::Role::DocumentText, ATSPI_ROLE_DOCUMENT_TEXT, "document text"},
        {db::Role::ListBox, ATSPI_ROLE_LIST_BOX, "list box"},
        {db::Role::Grouping, ATSPI_ROLE_GROUPING, "grouping"},
        {db::Role::Notification, ATSPI_ROLE_NOTIFICATION, "notification"},
    };
    // A role is checked only through its row, so a new enumerator needs one added to the table.
    for (const auto& r : roles) {
        EXPECT_EQ(static_cast<int>(r.ours), r.theirs) << r.name;
        EXPECT_EQ(db::RoleName(static_cast<uint32_t>(r.ours)), r.name);
    }
    // ATSPI_ROLE_LAST_DEFINED marks the end of the library's roles, so five past it is no role at
    // all; the lookup must still return a name instead of failing.
    EXPECT_EQ(db::RoleName(ATSPI_ROLE_LAST_DEFINED + 5), "unknown");

    // State numbers are bit positions, not masks: a state set travels as two 32-bit words, so
    // Active, number 1, is bit 1 of the first word, and Indeterminate, number 32, is bit 0 of the
    // second.
    struct StateCase {
        db::State ours;
        int theirs;
        // Names of several words are hyphenated here, as in "multi-line", whereas role names use
        // spaces, as in "check box".
        const char* name;
    } states[] = {
        {db::State::Active, ATSPI_STATE_ACTIVE, "active"},
        {db::State::Busy, ATSPI_STATE_BUSY, "busy"},
        {db::State::Checked, ATSPI_STATE_CHECKED, "checked"},
        {db::State::Defunct, ATSPI_STATE_DEFUNCT, "defunct"},
        {db::State::Editable, ATSPI_STATE_EDITABLE, "editable"},
        {db::State::Enabled, ATSPI_STATE_ENABLED, "enabled"},
        {db::State::Expandable, ATSPI_STATE_EXPANDABLE, "expandable"},
        {db::State::Expanded, ATSPI_STATE_EXPANDED, "expanded"},
        {db::State::Focusable, ATSPI_STATE_FOCUSABLE, "focusable"},
        {db::State::Focused, ATSPI_STATE_FOCUSED, "focused"},
        {db::State::Horizontal, ATSPI_STATE_HORIZONTAL, "horizontal"},
        {db::State::Modal, ATSPI_STATE_MODAL, "modal"},
        {db::State::MultiLine, ATSPI_STATE_MULTI_LINE, "multi-line"},
        {db::State::Multiselectable, ATSPI_STATE_MULTISELECTABLE, "multiselectable"},
        {db::State::Pressed, ATSPI_STATE_PRESSED, "pressed"},
        {db::State::Selectable, ATSPI_STATE_SELECTABLE, "selectable"},
        {db::State::Selected, ATSPI_STATE_SELECTED, "selected"},
        {db::State::Sensitive, ATSPI_STATE_SENSITIVE, "sensitive"},
        {db::State::Showing, ATSPI_STATE_SHOWING, "showing"},
        {db::State::SingleLine, ATSPI_STATE_SINGLE_LINE, "single-line"},
        {db::State::Vertical, ATSPI_STATE_VERTICAL, "vertical"},
        {db::State::Visible, ATSPI_STATE_VISIBLE, "visible"},
        {db::State::Indeterminate, ATSPI_STATE_INDETERMINATE, "indeterminate"},
        {db::State::Required, ATSPI_STATE_REQUIRED, "required"},
        {db::State::InvalidEntry, ATSPI_STATE_INVALID_ENTRY, "invalid-entry"},
        {db::State::SelectableText, ATSPI_STATE_SELECTABLE_TEXT, "selectable-text"},
        {db::State::Checkable, ATSPI_STATE_CHECKABLE, "checkable"},
        {db::State::HasPopup, ATSPI_STATE_HAS_POPUP, "has-popup"},
        {db::State::ReadOnly, ATSPI_STATE_READ_ONLY, "read-only"},
    };
    for (const auto& s : states) {
        EXPECT_EQ(static_cast<int>(s.ours), s.theirs) << s.name;
        EXPECT_EQ(db::StateName(s.ours), s.name);
    }
}

}  // namespace
