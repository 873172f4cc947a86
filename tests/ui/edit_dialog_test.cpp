// The edit dialog, headless over the real widgets: its rows by type and check box, the live
// bind port, what "Create", "Save" and "Delete" write into the list and the list file, the
// redraws they ask for, and the tunnels of the fake tunnel program they stop.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/file_size_limit.h"
#include "support/testutil.h"
#include "ui_fixture.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"
#include "tunnel/tunnel_fixture.h"
#include "ui/edit_dialog.h"
#include "ui/main_window.h"

namespace ui {
namespace {

using connections::Connection;
using connections::ConnectionPtr;
using toolkit::testing::Driver;

// Drives the edit dialog through a headless window as a user would, then checks the list in
// memory, the saved file, the log and the tunnel process. A test builds a Fixture, fills its list
// with Add or AddRunning, opens the dialog and acts through Type, Choose, ToggleCheck and Press,
// which go through the shared driver and draw frames afterwards. Static helpers read the form back
// by row label. The redraw callbacks append to one vector, so the order and number of redraws can
// be compared. The dialog, the driver and the fixture share the same list, so a change made by a
// button shows there directly.
struct Fixture : uitest::UiFixture {
    DestinationsPanelOptions panel;
    std::vector<std::string> redraws;  // the records redrawn, in order

    // The dialog gets stand-alone panel parts whose redraw callbacks just note a name. Tests that
    // build the real main view pass through that view's own panel instead, so this vector says
    // nothing about them.
    Fixture() : UiFixture({900, 700}) {
        panel.HeaderContainer = std::make_shared<DestinationTopBarPanelConstruct>();
        panel.ListContainer = std::make_shared<PanelConstruct>();
        panel.NavTree = std::make_shared<NavTreeConstruct>();
        panel.HeaderContainer->Redraw() = [this] { redraws.push_back("top bar"); };
        panel.ListContainer->Base.Redraw = [this] { redraws.push_back("list"); };
        panel.NavTree->Base.Redraw = [this] { redraws.push_back("tree"); };
    }

    // Puts the destination straight into the map without saving, so no list file exists until a
    // dialog or a test saves. The URL is derived from the name: "box" gives "box.example", which
    // the duplicate test relies on. The returned pointer is the one the list holds, so fields set
    // through it later are seen by the dialog, and it outlives removal from the list.
    ConnectionPtr Add(const std::string& id, const std::string& name, std::vector<std::string> tags = {}) {
        auto c = std::make_shared<Connection>();
        c->Name = name;
        c->ZTNAUrl = name + ".example";
        c->AppType = "tcp";
        c->Tags = std::move(tags);
        list->Connections[id] = c;
        return c;
    }

    // A destination whose tunnel of the fake program is up on a fixed loopback port.
    ConnectionPtr AddRunning(const std::string& id, const std::string& name, std::vector<std::string> tags = {}) {
        // The address and port are set before StartCmd so that the tunnel starts with them. The
        // checks are EXPECT, not ASSERT, because a fatal assertion cannot be used in a function
        // that returns a value; a failed start is therefore reported but the caller carries on.
        auto c = Add(id, name, std::move(tags));
        c->ManualIP = "127.0.0.1";
        c->ManualPort = std::to_string(tunneltest::FreePort());
        EXPECT_TRUE(c->StartCmd(tunneltest::kFake, log.logger()));
        EXPECT_TRUE(testutil::WaitFor([&] { return c->GetStatus() == connections::StatusConnected; }));
        return c;
    }

    // An empty key asks for a new destination and any other key for an edit of that entry. The
    // frames after Show let the dialog be drawn before a test looks for its widgets through the
    // driver.
    toolkit::DialogPtr Open(const std::string& key, const Connection& c) {
        auto dialog = editConnectionDialogForm(app, key, panel, c);
        dialog->Show();
        driver.Frame(2);
        return dialog;
    }
    toolkit::DialogPtr OpenNew() { return Open("", Connection()); }
    // The lookup uses at(), so a key missing from the list throws here instead of quietly opening
    // a form for an empty destination.
    toolkit::DialogPtr OpenEdit(const std::string& key) { return Open(key, *list->Connections.at(key)); }

    // The form is the first object in the dialog's content container. The result is null when the
    // content is of another kind, and Rows and Row use it unchecked, so they need a dialog made by
    // this form.
    static std::shared_ptr<toolkit::Form> FormOf(const toolkit::DialogPtr& dialog) {
        auto stack = std::dynamic_pointer_cast<toolkit::Container>(dialog->Content());
        return stack ? std::dynamic_pointer_cast<toolkit::Form>(stack->Objects().at(0)) : nullptr;
    }
    // Gives the row labels in display order. A row without a label counts too, as an empty string,
    // which is how the row of the "Delete" button appears in an edit.
    static std::vector<std::string> Rows(const toolkit::DialogPtr& dialog) {
        std::vector<std::string> rows;
        for (const auto& item : FormOf(dialog)->Items()) rows.push_back(item.Text);
        return rows;
    }
    // The widget of a row; a checked field stands in a box with its message below it.
    template <class W>
    static std::shared_ptr<W> Row(const toolkit::DialogPtr& dialog, const std::string& label) {
        // The widget itself is tried before the children of a box, so a plain row and a checked
        // one are found by the same call. The result is null when the row is absent or holds no
        // widget of type W. Rows come and go with the type and the check box, so look a widget up
        // again after such a change.
        for (const auto& item : FormOf(dialog)->Items()) {
            if (item.Text != label) continue;
            if (auto widget = std::dynamic_pointer_cast<W>(item.Widget)) return widget;
            if (auto box = std::dynamic_pointer_cast<toolkit::Container>(item.Widget)) {
                for (const auto& child : box->Objects())
                    if (auto widget = std::dynamic_pointer_cast<W>(child)) return widget;
            }
        }
        return nullptr;
    }

    // Types into the entry of a row as a user would.
    void Type(const toolkit::DialogPtr& dialog, const std::string& label, const std::string& text) {
        // Finds the entry by its row label, then edits it through its drawn hit, so an entry that
        // exists but is not shown fails the test. The text replaces the old contents rather than
        // being added to them. A fatal assertion here leaves just this helper; the calling test
        // goes on.
        auto entry = Row<toolkit::Entry>(dialog, label);
        ASSERT_TRUE(entry) << label;
        for (const auto& hit : driver.HitsOf(entry.get())) {
            if (hit.Kind == "entry") {
                ASSERT_TRUE(driver.ReplaceText(hit, text)) << label;
                driver.Frame();
                return;
            }
        }
        FAIL() << "no entry shown for " << label;
    }
    // This flips the box and does not set it to a given state. A new dialog starts ticked, so one
    // call there gives manual address entry.
    void ToggleCheck(const toolkit::DialogPtr& dialog) {
        auto check = Row<toolkit::Check>(dialog, "Auto Find Available Local Bind Address");
        ASSERT_TRUE(check);
        ASSERT_TRUE(driver.TapWidget(check.get()));
        driver.Frame(2);
    }
    // The kind "radio" keeps the tap off other widgets with the same text, such as a label.
    void Choose(const std::string& type) {
        ASSERT_TRUE(driver.Tap(type, "radio")) << type;
        driver.Frame(2);
    }
    void Press(const std::string& button) {
        ASSERT_TRUE(driver.Tap(button, "button")) << button;
        driver.Frame(2);
    }
    // The destination added since `before` held the keys it holds.
    std::pair<std::string, ConnectionPtr> Added(const std::vector<std::string>& before) const {
        // Returns the first entry whose key is not in `before`, or an empty key and a null pointer
        // when nothing was added. With several new entries the map's order decides which one is
        // returned, so take `before` right ahead of a single create.
        for (const auto& [id, c] : list->Connections) {
            if (std::find(before.begin(), before.end(), id) == before.end()) return {id, c};
        }
        return {};
    }
    // Presses a button while no byte can be written to a file (the dialog's save among them).
    void PressOnAFullDisk(const std::string& button) {
        // The result is carried out of the inner block so that the assertion runs once the limit
        // is lifted; a failure message written to a redirected log would meet the same limit. The
        // frames are drawn inside the block, so work done while drawing is held to it as well.
        bool tapped = false;
        {
            testutil::FileSizeLimit full(0);
            tapped = driver.Tap(button, "button");
            driver.Frame(2);
        }
        ASSERT_TRUE(tapped) << button;
    }
    // The message of the error dialog on top; empty when none is.
    std::string ErrorShown() const {
        // The last dialog in the window's list is the top one. An error lying under another dialog
        // is not reported, and neither is one whose content is something other than a plain label.
        const auto& dialogs = driver.Window()->Dialogs();
        if (dialogs.empty() || dialogs.back()->Title() != "Error") return {};
        auto label = std::dynamic_pointer_cast<toolkit::Label>(dialogs.back()->Content());
        return label ? label->Text() : std::string();
    }
    // Hides from the top down until the list is empty. The loop ends because hiding a dialog takes
    // it off the window's list.
    void CloseAll() {
        while (!driver.Window()->Dialogs().empty()) driver.Window()->Dialogs().back()->Hide();
        driver.Frame();
    }
    std::vector<std::string> Keys() const {
        std::vector<std::string> keys;
        for (const auto& [id, c] : list->Connections) keys.push_back(id);
        return keys;
    }
};

// The rows of a new destination while the box is ticked and no type is chosen. "Tags" must stay
// last, because withExtra drops the final element and puts it back after the extra rows.
const std::vector<std::string> kNewRows = {"Connection Name", "Cloudflare URL", "App Type",
                                           "Auto Find Available Local Bind Address", "Tags"};

// Places the extra rows between the check box and "Tags". With {"Bind Port", "System ID"} the
// result is the first four labels, those two, then "Tags": seven rows in all.
std::vector<std::string> withExtra(std::vector<std::string> extra) {
    std::vector<std::string> rows(kNewRows.begin(), kNewRows.end() - 1);
    rows.insert(rows.end(), extra.begin(), extra.end());
    rows.push_back("Tags");
    return rows;
}

// The 36-character lower-case form of a random (version 4) UUID.
bool IsUuidV4(const std::string& id) {
    // The length is checked first, which makes the fixed positions below valid to read. Dashes
    // must stand at 8, 13, 18 and 23 and nowhere else; position 14 holds the version digit and
    // position 19 the variant, one of 8, 9, a or b.
    if (id.size() != 36) return false;
    for (size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (id[i] == '-')) return false;
        if (!dash && !((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f'))) return false;
    }
    return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

TEST(EditDialogTest, ANewDestinationStartsTickedWithoutTypeAndSapGuiAddsItsRows) {
    Fixture f;
    auto dialog = f.OpenNew();
    EXPECT_EQ(dialog->Title(), "Create New Connection");
    EXPECT_EQ(dialog->ConfirmButton()->Text(), "Create");
    EXPECT_EQ(dialog->DismissButton()->Text(), "Cancel");
    EXPECT_EQ(Fixture::Rows(dialog), kNewRows);
    EXPECT_TRUE(Fixture::Row<toolkit::Check>(dialog, "Auto Find Available Local Bind Address")->Checked());
    auto type = Fixture::Row<toolkit::RadioGroup>(dialog, "App Type");
    // No type is preselected even though a destination created this way is stored as "tcp", as the
    // cleaned values test shows.
    EXPECT_EQ(type->Selected(), "");
    EXPECT_EQ(type->Options(), (std::vector<std::string>{"tcp", "rdp", "ssh", "sapgui", "saperion"}));

    f.Choose("sapgui");
    // The bind port is the prefix followed by the system ID: "32" and "00" give 3200, then "01"
    // gives 3201, and changing the prefix to "33" gives 3301.
    EXPECT_EQ(Fixture::Rows(dialog), withExtra({"Bind Port", "System ID", "Port Prefix (default: 32)"}));
    EXPECT_TRUE(f.driver.Find("3200", "label"));
    EXPECT_EQ(Fixture::Row<toolkit::Entry>(dialog, "System ID")->Text(), "00");
    EXPECT_EQ(Fixture::Row<toolkit::Entry>(dialog, "Port Prefix (default: 32)")->Text(), "32");

    // The label follows each keystroke of either entry.
    f.Type(dialog, "System ID", "01");
    EXPECT_EQ(Fixture::Row<toolkit::Label>(dialog, "Bind Port")->Text(), "3201");
    f.Type(dialog, "Port Prefix (default: 32)", "33");
    EXPECT_EQ(Fixture::Row<toolkit::Label>(dialog, "Bind Port")->Text(), "3301");

    // A chosen type cannot be cleared by tapping it again.
    f.Choose("sapgui");
    EXPECT_EQ(type->Selected(), "sapgui");
}

TEST(EditDialogTest, RowsFollowTheTypeAndTheCheckBox) {
    const std::vector<std::string> address = {"Local Loopback Bind IP", "Local Loopback Bind Port"};
    const std::vector<std::string> sap = {"Bind Port", "System ID", "Port Prefix (default: 32)"};
    struct Case {
        const char* type;  // "" chooses none
        bool automatic;
        std::vector<std::string> extra;
    };
    // The extra rows depend on both choices. Manual entry shows the two address rows whatever the
    // type; with the box ticked, "sapgui" alone adds its three rows. The pair of "sapgui" cases
    // shows that manual entry replaces the SAP rows and does not add to them.
    const std::vector<Case> cases = {
        {"", true, {}},        {"", false, address},       {"tcp", true, {}},      {"rdp", false, address},
        {"sapgui", true, sap}, {"sapgui", false, address}, {"saperion", true, {}}, {"ssh", false, address},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.automatic ? " automatic" : " manual"));
        Fixture f;
        auto dialog = f.OpenNew();
        if (*c.type) f.Choose(c.type);
        if (!c.automatic) f.ToggleCheck(dialog);
        EXPECT_EQ(Fixture::Rows(dialog), withExtra(c.extra));
        // The form's items say what should be there; this checks that each label is really drawn
        // in the window as well.
        for (const auto& label : Fixture::Rows(dialog)) EXPECT_TRUE(f.driver.Find(label, "label")) << label;
    }
}

TEST(EditDialogTest, AnExistingDestinationFillsTheFormAndOffersDelete) {
    struct Case {
        const char* type;
        bool automatic;
        const char* chosen;
        std::vector<std::string> extra;
    };
    // The first case has a known type with automatic addressing, so the stored IP and port stay
    // hidden and the label shows 3207, from the default prefix "32" and the ID "07". The second
    // has a type that is not among the options: no radio button is selected, and the stored
    // address fills the manual rows.
    for (const Case& c : {Case{"sapgui", true, "sapgui", {"Bind Port", "System ID", "Port Prefix (default: 32)"}},
                          Case{"ftp", false, "", {"Local Loopback Bind IP", "Local Loopback Bind Port"}}}) {
        SCOPED_TRACE(c.type);
        Fixture f;
        auto d = f.Add("k1", "box", {"a/b", "c"});
        d->AppType = c.type;
        d->FindAvailableAddress = c.automatic;
        d->ManualIP = "127.0.0.9";
        d->ManualPort = "4100";
        d->SapGui.SystemID = "07";
        auto dialog = f.OpenEdit("k1");
        EXPECT_EQ(dialog->Title(), "Edit \"box\"");
        EXPECT_EQ(dialog->ConfirmButton()->Text(), "Save");
        EXPECT_EQ(dialog->DismissButton()->Text(), "Cancel");
        auto rows = withExtra(c.extra);
        // The "Delete" button stands in a last row of its own with no label.
        rows.push_back("");
        EXPECT_EQ(Fixture::Rows(dialog), rows);
        EXPECT_TRUE(f.driver.Find("Delete", "button"));
        EXPECT_EQ(Fixture::Row<toolkit::RadioGroup>(dialog, "App Type")->Selected(), c.chosen);
        EXPECT_EQ(Fixture::Row<toolkit::Entry>(dialog, "Tags")->Text(), "a/b,c");
        EXPECT_EQ(Fixture::Row<toolkit::Entry>(dialog, "Connection Name")->Text(), "box");
        EXPECT_EQ(Fixture::Row<toolkit::Entry>(dialog, "Cloudflare URL")->Text(), "box.example");
        if (c.automatic) {
            EXPECT_EQ(Fixture::Row<toolkit::Label>(dialog, "Bind Port")->Text(), "3207");
        } else {
            EXPECT_EQ(Fixture::Row<toolkit::Entry>(dialog, "Local Loopback Bind IP")->Text(), "127.0.0.9");
            EXPECT_EQ(Fixture::Row<toolkit::Entry>(dialog, "Local Loopback Bind Port")->Text(), "4100");
        }
        // Typing changes nothing in the list before "Save"; "Cancel" drops it.
        f.Type(dialog, "Connection Name", "renamed");
        EXPECT_EQ(d->Name, "box");
        f.Press("Cancel");
        EXPECT_EQ(d->Name, "box");
        EXPECT_TRUE(f.redraws.empty());
        EXPECT_FALSE(std::filesystem::exists(f.dir / "connections.json"));
    }
}

TEST(EditDialogTest, CreateStoresTheCleanedValues) {
    struct Case {
        const char* name;
        const char* url;
        const char* tags;
        const char* type;  // "" chooses none
        std::string storedUrl;
        std::vector<std::string> storedTags;
        std::string storedType;
    };
    const std::vector<Case> cases = {
        {"https prefix", " https://a.example ", " a, ,b", "", "a.example", {"a", "b"}, "tcp"},
        {"plain host", "b-rdp.example", "", "rdp", "b-rdp.example", {}, "rdp"},
        {"empty tags", " c.example. ", ",,", "saperion", "c.example.", {}, "saperion"},
        {"tag paths", "https://d", "x/y ,z", "tcp", "d", {"x/y", "z"}, "tcp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case keeps the list and the redraw record empty at the start,
        // which the count of one and the exact redraw order below depend on.
        Fixture f;
        auto dialog = f.OpenNew();
        f.Type(dialog, "Connection Name", " spaced name ");
        f.Type(dialog, "Cloudflare URL", c.url);
        f.Type(dialog, "Tags", c.tags);
        if (*c.type) f.Choose(c.type);
        f.Press("Create");
        ASSERT_EQ(f.list->Connections.size(), 1u);
        auto [id, d] = f.Added({});
        EXPECT_TRUE(IsUuidV4(id)) << id;
        // The name is the exception to the cleaning: its outer spaces are kept.
        EXPECT_EQ(d->Name, " spaced name ");
        EXPECT_EQ(d->ZTNAUrl, c.storedUrl);
        EXPECT_EQ(d->Tags, c.storedTags);
        EXPECT_EQ(d->AppType.String(), c.storedType);
        EXPECT_TRUE(d->FindAvailableAddress);
        EXPECT_EQ(d->SapGui.SystemID, "00");
        EXPECT_EQ(d->SapGui.PortPrefix, "32");
        // Creating a destination does not start its tunnel.
        EXPECT_EQ(d->GetStatus(), connections::StatusStopped);
        EXPECT_EQ(f.redraws, (std::vector<std::string>{"top bar", "list", "tree"}));
        EXPECT_FALSE(dialog->Visible());
        EXPECT_TRUE(std::filesystem::exists(f.dir / "connections.json"));
    }
}

// What a user types wrong is said beside the field, and "Create" stays disabled until it is mended.
TEST(EditDialogTest, WrongInputIsSaidBesideItsFieldAndKeepsCreateDisabled) {
    struct Case {
        const char* name;
        std::string url, type, ip, port, systemId;
        bool manual;       // the address check box cleared
        const char* said;  // the message shown, "" when none
    };
    // One field at most is wrong in a case, so the message can come from that field alone. With
    // nothing typed the button is disabled too, but no message is shown for input the user has not
    // begun.
    const std::vector<Case> cases = {
        {"nothing typed", "", "", "", "", "", false, ""},
        {"not a host name", "not a url at all", "", "", "", "", false, "Enter a host name only"},
        {"another scheme", "http://b.example", "", "", "", "", false, "Enter the host name only"},
        {"address out of range", "a.example", "", "999.1.1.1", "2000", "", true, "Enter an IPv4 address"},
        {"port not a number", "a.example", "", "127.0.0.1", "abc-99999", "", true, "Enter a port from 1 to 65535"},
        {"system number of one digit", "a.example", "sapgui", "", "", "1", false, "Enter the two-digit system number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto dialog = f.OpenNew();
        if (!c.url.empty()) f.Type(dialog, "Cloudflare URL", c.url);
        if (!c.type.empty()) f.Choose(c.type);
        if (c.manual) {
            // The box is cleared before the address is typed, since the two address rows do not
            // exist while it is ticked.
            f.ToggleCheck(dialog);
            f.Type(dialog, "Local Loopback Bind IP", c.ip);
            f.Type(dialog, "Local Loopback Bind Port", c.port);
        }
        if (!c.systemId.empty()) f.Type(dialog, "System ID", c.systemId);
        ASSERT_TRUE(dialog->ConfirmButton());
        EXPECT_TRUE(dialog->ConfirmButton()->Disabled());
        // The messages are matched by their beginning, so their endings may vary. Any text starts
        // with an empty string, so without the test on `*c.said` the case that expects no message
        // would match the first label drawn.
        bool said = false;
        for (const auto& hit : f.driver.Hits())
            said = said || (hit.Kind == "label" && *c.said && hit.Text.starts_with(c.said));
        EXPECT_EQ(said, *c.said != 0) << c.said;
        EXPECT_TRUE(f.list->Connections.empty());
    }

    // Mended, the same dialog creates.
    Fixture f;
    auto dialog = f.OpenNew();
    f.Type(dialog, "Cloudflare URL", "not a url at all");
    EXPECT_TRUE(dialog->ConfirmButton()->Disabled());
    f.Type(dialog, "Cloudflare URL", "files-tcp.orvane.example");
    EXPECT_FALSE(dialog->ConfirmButton()->Disabled());
    f.Press("Create");
    EXPECT_EQ(f.list->Connections.size(), 1u);
}

TEST(EditDialogTest, SavingAnEditKeepsEmptyTagsAndStopsTheRunningTunnel) {
    Fixture f;
    auto d = f.AddRunning("k1", "box", {"old"});
    // These values have no row in the form. They are set to see what a save does with them: UGS is
    // cleared, while the startup flag, the RDP user name and the SNC name survive.
    d->UGS = true;
    d->OnStartup = true;
    d->RDP.Username = "ops";
    d->SapGui.SNCName = "p:CN=box";
    // Taken before the save, so the checks below follow the process that was running then.
    const pid_t pid = d->Cmd->Pid();
    auto dialog = f.OpenEdit("k1");
    f.Type(dialog, "Tags", " a, ,b");
    f.Type(dialog, "Cloudflare URL", "https://box2.example");
    f.Press("Save");

    // An edit trims tags but keeps blank ones, unlike a create: " a, ,b" gives "a", "" and "b"
    // here and just "a" and "b" there.
    EXPECT_EQ(d->Tags, (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(d->ZTNAUrl, "box2.example");
    EXPECT_FALSE(d->UGS);
    EXPECT_TRUE(d->OnStartup);
    EXPECT_EQ(d->RDP.Username, "ops");
    EXPECT_EQ(d->SapGui.SNCName, "p:CN=box");
    // Stopped, reaped, and not started again.
    EXPECT_TRUE(d->Cmd->Wait(std::chrono::seconds(10)));
    // Both conditions are awaited together, because the status and the end of the process need not
    // change at the same moment.
    EXPECT_TRUE(
        testutil::WaitFor([&] { return d->GetStatus() == connections::StatusStopped && uitest::ProcessGone(pid); }));
    // The same process ID still held by the command shows that the save did not start another
    // tunnel.
    EXPECT_EQ(d->Cmd->Pid(), pid);
    EXPECT_EQ(f.redraws, (std::vector<std::string>{"top bar", "list", "tree"}));

    // An empty tags value is one empty tag on edit.
    dialog = f.OpenEdit("k1");
    f.Type(dialog, "Tags", "");
    f.Press("Save");
    EXPECT_EQ(d->Tags, std::vector<std::string>{""});
}

TEST(EditDialogTest, ADuplicateUrlOnCreateShowsTheErrorAndStillSaves) {
    Fixture f;
    f.Add("k1", "box");
    auto dialog = f.OpenNew();
    // The prefix is stripped before the comparison, so this equals the "box.example" that Add
    // derived from the name.
    f.Type(dialog, "Cloudflare URL", "https://box.example");
    f.Press("Create");
    EXPECT_EQ(f.list->Connections.size(), 1u);
    EXPECT_TRUE(f.driver.Find("Error"));
    EXPECT_TRUE(f.driver.Find("duplicate ZTNAUrl found: box.example"));
    EXPECT_EQ(f.log.WithMessage("error appending new connection: duplicate ZTNAUrl found: box.example").size(), 1u);
    // A rejected duplicate still runs the rest of the create path: all three redraws are made and
    // the list is saved with its one old entry.
    EXPECT_EQ(f.redraws, (std::vector<std::string>{"top bar", "list", "tree"}));
    EXPECT_TRUE(std::filesystem::exists(f.dir / "connections.json"));
}

// The list refuses every save (its file could not be read at start): each refusal is shown in
// the window, and the delete's still reaches standard error through the default logger.
TEST(EditDialogTest, ARefusedSaveIsShownInTheWindow) {
    Fixture f;
    f.Add("k1", "box");
    // Marks the list as not read from its file, which makes Save refuse to overwrite that file.
    f.list->Loaded = false;

    auto dialog = f.OpenNew();
    f.Type(dialog, "Cloudflare URL", "new.example");
    f.Press("Create");
    EXPECT_EQ(f.list->Connections.size(), 1u);  // not left in the list as if it were saved
    EXPECT_EQ(f.ErrorShown(),
              "error saving connection list: error viewing connections file; the file could not be read at start, "
              "so it is not overwritten\nThe new connection was not added.");
    // The panels are redrawn even when the save is refused.
    EXPECT_EQ(f.redraws.size(), 3u);
    // Clears whatever the failed create left open, so that the next button press reaches the edit
    // dialog opened below.
    f.CloseAll();

    testing::internal::CaptureStderr();
    f.OpenEdit("k1");
    f.Press("Delete");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("error saving connection list: "), std::string::npos) << err;
    // Unlike a refused create, a refused delete is not undone in memory: the entry is gone from
    // the list although no file was written.
    EXPECT_EQ(f.list->Connections.count("k1"), 0u);
    EXPECT_TRUE(f.ErrorShown().starts_with("error saving connection list: error viewing connections file; "));
    EXPECT_FALSE(std::filesystem::exists(f.dir / "connections.json"));
}

// A full disk (writes beyond zero bytes fail, root included): a new destination whose save
// failed leaves the list again and its dialog comes back with what was typed; an edit stays in
// the list and the error says it is not saved; the file keeps what it held.
TEST(EditDialogTest, ASaveOnAFullDiskIsShownAndNothingLooksSavedThatIsNot) {
    Fixture f;
    f.Add("k1", "box")->FindAvailableAddress = true;  // valid as it stands: "Save" is allowed
    // A good save first gives the later comparisons real contents to hold the file against after
    // each failed write.
    ASSERT_TRUE(f.list->Save(f.settings->ConnectionList));
    const std::string saved = testutil::ReadFile(f.dir / "connections.json");
    const std::string tooLarge = "error saving connection list: Unable to write to connections.json;write " +
                                 f.settings->ConnectionList + ": file too large";

    auto dialog = f.OpenNew();
    f.Type(dialog, "Connection Name", "fresh");
    f.Type(dialog, "Cloudflare URL", "https://fresh.example");
    // Clearing the box makes the two address rows appear, so it has to come before the typing into
    // them. It also gives the reopened dialog a state other than the default to bring back.
    f.ToggleCheck(dialog);
    f.Type(dialog, "Local Loopback Bind IP", "127.0.0.7");
    f.Type(dialog, "Local Loopback Bind Port", "4007");
    f.Type(dialog, "Tags", "t1, t2");
    f.PressOnAFullDisk("Create");
    EXPECT_EQ(f.Keys(), std::vector<std::string>{"k1"});
    EXPECT_EQ(f.ErrorShown(), tooLarge + "\nThe new connection was not added.");
    EXPECT_EQ(f.log.WithMessage(tooLarge).size(), 1u);
    EXPECT_EQ(testutil::ReadFile(f.dir / "connections.json"), saved);

    // Under the error, the dialog again with the values typed; "Create" now saves them.
    const auto dialogs = f.driver.Window()->Dialogs();
    // Exactly two are expected: the reopened form at index 0 and the error above it at index 1.
    ASSERT_EQ(dialogs.size(), 2u);
    auto again = dialogs.at(0);
    EXPECT_EQ(again->Title(), "Create New Connection");
    EXPECT_EQ(Fixture::Row<toolkit::Entry>(again, "Connection Name")->Text(), "fresh");
    EXPECT_EQ(Fixture::Row<toolkit::Entry>(again, "Cloudflare URL")->Text(), "fresh.example");
    EXPECT_FALSE(Fixture::Row<toolkit::Check>(again, "Auto Find Available Local Bind Address")->Checked());
    EXPECT_EQ(Fixture::Row<toolkit::Entry>(again, "Local Loopback Bind Port")->Text(), "4007");
    EXPECT_EQ(Fixture::Row<toolkit::Entry>(again, "Tags")->Text(), "t1,t2");
    // The error lies on top, so it must be closed before "Create" in the dialog below can be
    // pressed.
    f.Press("OK");
    f.Press("Create");
    auto [id, fresh] = f.Added({"k1"});
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->ManualPort, "4007");
    EXPECT_TRUE(f.driver.Window()->Dialogs().empty());
    EXPECT_NE(testutil::ReadFile(f.dir / "connections.json").find("fresh.example"), std::string::npos);

    // Read again because the create that succeeded has changed the file since `saved` was taken.
    const std::string before = testutil::ReadFile(f.dir / "connections.json");
    dialog = f.OpenEdit("k1");
    f.Type(dialog, "Connection Name", "renamed");
    f.PressOnAFullDisk("Save");
    // A failed edit keeps the new name in the list, whereas a failed create is taken back out; the
    // error text differs to match.
    EXPECT_EQ(f.list->Connections.at("k1")->Name, "renamed");
    EXPECT_EQ(f.ErrorShown(), tooLarge + "\nThe changes are shown but not saved.");
    EXPECT_EQ(testutil::ReadFile(f.dir / "connections.json"), before);
}

// A row's edit button in the main view, then "Delete": no question, the tunnel ends, and the
// tree drops the tags only that destination had.
TEST(EditDialogTest, DeleteFromTheMainViewKillsTheTunnelAndPrunesTheTree) {
    Fixture f;
    // The pointer keeps the destination and its command alive after the delete has removed it from
    // the list, so the test can still wait for the tunnel to end.
    auto mine = f.AddRunning("k1", "mine", {"solo/deep", "shared"});
    f.Add("k2", "other", {"shared"});
    // Selects a tag that only "mine" has, so the edit icon tapped below belongs to that
    // destination; the dialog's title confirms it.
    f.settings->TagState = "solo";
    const pid_t pid = mine->Cmd->Pid();
    auto view = std::dynamic_pointer_cast<MainView>(mainWindow(f.app));
    f.container->SetObjects({view});
    // A tag such as "solo/deep" makes a nested branch whose inner label shows once its parent is
    // open. The branches are opened again after the delete, so that a missing label means a pruned
    // tag and not a closed branch.
    view->NavTree()->OpenAllBranches();
    f.driver.Frame(3);
    EXPECT_TRUE(f.driver.Find("deep", "label"));

    ASSERT_TRUE(f.driver.TapIcon(toolkit::Icon::Edit, "button"));
    f.driver.Frame(2);
    ASSERT_TRUE(f.driver.Find("Edit \"mine\""));
    f.Press("Delete");

    EXPECT_EQ(f.list->Connections.count("k1"), 0u);
    EXPECT_TRUE(f.driver.Window()->Dialogs().empty());  // closed, and nothing asked
    EXPECT_TRUE(mine->Cmd->Wait(std::chrono::seconds(10)));
    EXPECT_TRUE(testutil::WaitFor([&] { return uitest::ProcessGone(pid); }));
    EXPECT_EQ(f.log.WithMessage("closed \"mine\" in  prepration for connection removal").size(), 1u);
    view->NavTree()->OpenAllBranches();
    f.driver.Frame(2);
    EXPECT_FALSE(f.driver.Find("solo", "label"));
    EXPECT_FALSE(f.driver.Find("deep", "label"));
    // This tag stays because "other" still carries it, which shows that tags are pruned by use and
    // not simply because the deleted destination had them.
    EXPECT_TRUE(f.driver.Find("shared", "label"));
    EXPECT_FALSE(f.driver.Find("mine", "label"));
    EXPECT_EQ(testutil::ReadFile(f.dir / "connections.json").find("mine"), std::string::npos);
}

TEST(EditDialogTest, TheAddButtonOpensANewDestination) {
    Fixture f;
    f.settings->TagState = "default";
    auto view = std::dynamic_pointer_cast<MainView>(mainWindow(f.app));
    f.container->SetObjects({view});
    f.driver.Frame(2);
    ASSERT_TRUE(f.driver.TapIcon(toolkit::Icon::Add, "button"));
    f.driver.Frame(2);
    auto dialog = f.driver.Window()->Dialogs().at(0);
    EXPECT_EQ(dialog->Title(), "Create New Connection");
    f.Type(dialog, "Connection Name", "fresh");
    f.Type(dialog, "Cloudflare URL", "fresh.example");
    f.Type(dialog, "Tags", "newtag");
    f.Press("Create");
    // The panel's list and the tree show it at once.
    view->NavTree()->OpenAllBranches();
    f.driver.Frame(2);
    EXPECT_TRUE(f.driver.Find("fresh", "label"));
    EXPECT_TRUE(f.driver.Find("newtag", "label"));
}

// A create, an edit and a delete, then the file as the format rules have it, written by hand
// in tests/ui/data (the new destination's identifier is random: @NEW@ stands for it).
TEST(EditDialogTest, TheSavedFileAfterCreateEditAndDelete) {
    Fixture f;
    // The markup characters in the name also pin down how the writer puts them in the file, since
    // the whole text is compared at the end.
    auto kept = f.Add("00000000-0000-4000-8000-00000000000a", "Jump & <box>", {"old"});
    kept->AppType = "rdp";
    kept->ZTNAUrl = "jump-rdp.example";
    kept->FindAvailableAddress = true;
    kept->OnStartup = true;
    kept->RDP.Username = "ops";
    kept->SSH.Username = "root";
    kept->SapGui.SNCName = "p:CN=X";
    f.Add("00000000-0000-4000-8000-00000000000b", "gone");
    f.Add("00000000-0000-4000-8000-00000000000c", "preset")->Temp = true;
    // Taken after all three entries are in place, so the created destination is the one key that
    // Added can return.
    auto before = f.Keys();

    auto dialog = f.OpenNew();
    f.Type(dialog, "Connection Name", "New one");
    f.Type(dialog, "Cloudflare URL", "new.example");
    f.ToggleCheck(dialog);
    f.Type(dialog, "Local Loopback Bind IP", "127.0.0.5");
    f.Type(dialog, "Local Loopback Bind Port", "4000");
    f.Type(dialog, "Tags", "a, b ,,a/b");
    f.Press("Create");
    const std::string created = f.Added(before).first;
    ASSERT_FALSE(created.empty());

    dialog = f.OpenEdit("00000000-0000-4000-8000-00000000000a");
    f.Type(dialog, "Connection Name", "Jump & <box> 2");
    f.Type(dialog, "Cloudflare URL", " https://jump2-sap.example");
    f.Choose("sapgui");
    // This row exists because "sapgui" was chosen just before and automatic addressing was set on
    // the entry above. With either missing, Type would find no entry and fail.
    f.Type(dialog, "System ID", "01");
    // The two tag texts follow different rules: the create drops blanks, so "a, b ,,a/b" gives
    // three tags, while this edit keeps the blank between "x" and "y".
    f.Type(dialog, "Tags", " x , ,y");
    f.Press("Save");

    dialog = f.OpenEdit("00000000-0000-4000-8000-00000000000b");
    f.Press("Delete");

    std::string expected = testutil::ReadFile(std::filesystem::path(ZTNA_UI_TEST_DATA) / "edit_dialog_saved.json");
    // Checked before replacing, since replace throws when given the position of a text that was
    // not found. The 5 in the call below is the length of the placeholder.
    ASSERT_NE(expected.find("@NEW@"), std::string::npos);
    expected.replace(expected.find("@NEW@"), 5, created);
    // The files are compared as whole texts, so a change in field order, spacing or escaping fails
    // here as surely as a wrong value.
    EXPECT_EQ(testutil::ReadFile(f.dir / "connections.json"), expected);
}

}  // namespace
}  // namespace ui
