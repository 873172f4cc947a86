// The accessibility model the desktop bus serves: plain records of the widget tree and the one
// small interface the client implements over its widgets. Numbers are the accessibility bus's
// own (role and state numbers as screen readers know them), so nothing is translated on the way.
// No toolkit or ImGui type appears here: the client adapts its widgets to these records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop_bus {

using NodeId = uint64_t;  // 0 = the application itself
inline constexpr NodeId kApplication = 0;

// Roles the client's widgets take; the numbers are the protocol's.
enum class Role : uint32_t {
    Invalid = 0,
    Alert = 2,
    CheckBox = 7,
    ComboBox = 11,
    Dialog = 16,
    Filler = 20,
    Frame = 23,
    Image = 27,
    Label = 29,
    List = 31,
    ListItem = 32,
    MenuItem = 35,
    Panel = 39,
    PasswordText = 40,
    ProgressBar = 42,
    PushButton = 43,
    RadioButton = 44,
    ScrollPane = 49,
    Separator = 50,
    Slider = 51,
    SpinButton = 52,
    SplitPane = 53,
    StatusBar = 54,
    Text = 61,
    ToggleButton = 62,
    ToolTip = 64,
    Tree = 65,
    TreeTable = 66,
    Unknown = 67,
    Window = 69,
    Paragraph = 73,
    Application = 75,
    Entry = 79,
    Heading = 83,
    Form = 87,
    Link = 88,
    TreeItem = 91,
    DocumentText = 94,
    ListBox = 98,
    Grouping = 99,
    Notification = 101,
};

// The role's name as readers print it ("push button"); "unknown" for a number not listed.
std::string_view RoleName(uint32_t role);

// State numbers: bit n of Node::States is state n.
enum class State : uint32_t {
    Active = 1,
    Busy = 3,
    Checked = 4,
    Defunct = 6,
    Editable = 7,
    Enabled = 8,
    Expandable = 9,
    Expanded = 10,
    Focusable = 11,
    Focused = 12,
    Horizontal = 14,
    Modal = 16,
    MultiLine = 17,
    Multiselectable = 18,
    Pressed = 20,
    Selectable = 22,
    Selected = 23,
    Sensitive = 24,
    Showing = 25,
    SingleLine = 26,
    Vertical = 29,
    Visible = 30,
    Indeterminate = 32,
    Required = 33,
    InvalidEntry = 36,
    SelectableText = 38,
    Checkable = 41,
    HasPopup = 42,
    ReadOnly = 43,
};

// The protocol's name of a state in state-change events ("focused", "checked"); empty when
// the state has none.
std::string_view StateName(State state);

constexpr uint64_t Bit(State s) { return uint64_t{1} << static_cast<uint32_t>(s); }

struct Node {
    NodeId Id = 0;
    NodeId Parent = 0;
    uint32_t Role = 0;  // a Role number
    std::string Name, Description;
    uint64_t States = 0;  // bit n = state n; two 32-bit words on the bus
    // Screen coordinates of the node, and of the top-left corner of its window (window-relative
    // extents are asked for too).
    int X = 0, Y = 0, Width = 0, Height = 0;
    int WindowX = 0, WindowY = 0;
    int ChildCount = 0;                      // children come on demand through Tree::ChildAt
    std::vector<std::string> Actions;        // e.g. {"click"}; empty = no Action interface
    bool HasText = false, Editable = false;  // Text (+ EditableText) interfaces
    std::string Text;
    int Caret = 0;                                  // in characters
    std::optional<double> Value, Minimum, Maximum;  // Value interface when Value is set
    bool Selection = false;                         // Selection interface (list, tree, radio group, select)
    std::string AccessibleId;                       // stable name for tests and scripts, may be empty
};

// Implemented by the client over its widget tree; every call happens on the user-interface
// thread. A node that is gone answers nullopt / false; the caller sees an error.
class Tree {
public:
    virtual ~Tree() = default;
    virtual std::optional<Node> Get(NodeId id) = 0;
    virtual std::optional<NodeId> ChildAt(NodeId parent, int index) = 0;
    virtual int IndexInParent(NodeId id) = 0;                        // -1 when unknown
    virtual std::optional<NodeId> At(int screenX, int screenY) = 0;  // deepest node at a point
    virtual bool DoAction(NodeId id, int action) = 0;
    virtual bool SetText(NodeId id, const std::string& text) = 0;
    virtual bool GrabFocus(NodeId id) = 0;
    virtual bool SelectChild(NodeId id, int index) = 0;
    virtual std::vector<int> SelectedChildren(NodeId id) = 0;
};

}  // namespace desktop_bus
