/*
 * Gives role and state numbers the names that screen readers print, by scanning one constant table
 * for each kind. Both lookups read constant data only, so they need no lock and no setup call. The
 * returned views point at string literals and stay valid for the whole run.
 */
#include "desktop_bus/accessible.h"

#include <utility>

namespace desktop_bus {

namespace {

// One table: the role numbers and the names readers print.
constexpr std::pair<Role, std::string_view> kRoles[] = {
    {Role::Invalid, "invalid"},
    {Role::Alert, "alert"},
    {Role::CheckBox, "check box"},
    {Role::ComboBox, "combo box"},
    {Role::Dialog, "dialog"},
    {Role::Filler, "filler"},
    {Role::Frame, "frame"},
    {Role::Image, "image"},
    {Role::Label, "label"},
    {Role::List, "list"},
    {Role::ListItem, "list item"},
    {Role::MenuItem, "menu item"},
    {Role::Panel, "panel"},
    {Role::PasswordText, "password text"},
    {Role::ProgressBar, "progress bar"},
    {Role::PushButton, "push button"},
    {Role::RadioButton, "radio button"},
    {Role::ScrollPane, "scroll pane"},
    {Role::Separator, "separator"},
    {Role::Slider, "slider"},
    {Role::SpinButton, "spin button"},
    {Role::SplitPane, "split pane"},
    {Role::StatusBar, "status bar"},
    {Role::Text, "text"},
    {Role::ToggleButton, "toggle button"},
    {Role::ToolTip, "tool tip"},
    {Role::Tree, "tree"},
    {Role::TreeTable, "tree table"},
    {Role::Unknown, "unknown"},
    {Role::Window, "window"},
    {Role::Paragraph, "paragraph"},
    {Role::Application, "application"},
    {Role::Entry, "entry"},
    {Role::Heading, "heading"},
    {Role::Form, "form"},
    {Role::Link, "link"},
    {Role::TreeItem, "tree item"},
    {Role::DocumentText, "document text"},
    {Role::ListBox, "list box"},
    {Role::Grouping, "grouping"},
    {Role::Notification, "notification"},
};

// Each enumerator of State has its row here. A new state needs one too, or StateName answers with
// an empty view for it.
constexpr std::pair<State, std::string_view> kStates[] = {
    {State::Active, "active"},
    {State::Busy, "busy"},
    {State::Checked, "checked"},
    {State::Defunct, "defunct"},
    {State::Editable, "editable"},
    {State::Enabled, "enabled"},
    {State::Expandable, "expandable"},
    {State::Expanded, "expanded"},
    {State::Focusable, "focusable"},
    {State::Focused, "focused"},
    {State::Horizontal, "horizontal"},
    {State::Modal, "modal"},
    {State::MultiLine, "multi-line"},
    {State::Multiselectable, "multiselectable"},
    {State::Pressed, "pressed"},
    {State::Selectable, "selectable"},
    {State::Selected, "selected"},
    {State::Sensitive, "sensitive"},
    {State::Showing, "showing"},
    {State::SingleLine, "single-line"},
    {State::Vertical, "vertical"},
    {State::Visible, "visible"},
    {State::Indeterminate, "indeterminate"},
    {State::Required, "required"},
    {State::InvalidEntry, "invalid-entry"},
    {State::SelectableText, "selectable-text"},
    {State::Checkable, "checkable"},
    {State::HasPopup, "has-popup"},
    {State::ReadOnly, "read-only"},
};

}  // namespace

// Takes the raw number because Node::Role stores one, so a value outside the enum is possible and
// must still get an answer.
std::string_view RoleName(uint32_t role) {
    // A linear scan suits the gaps in the numbering: 43 finds "push button", while 45 matches no
    // row.
    for (const auto& [r, name] : kRoles)
        if (static_cast<uint32_t>(r) == role) return name;
    // The same text as the row for Role::Unknown (67), so a caller can't tell an unlisted number
    // from that role.
    return "unknown";
}

// Expects a single state number, not a mask: State::Focused is 12, while its bit in Node::States
// is 1 << 12.
std::string_view StateName(State state) {
    for (const auto& [s, name] : kStates)
        if (s == state) return name;
    // A default view has a null data pointer, so test it with empty() before handing it to
    // anything that wants a C string.
    return {};
}

}  // namespace desktop_bus
