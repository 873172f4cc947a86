// A small application for the reader test: a fixed tree served on the accessibility bus, with
// its own user-interface queue (the loop in main). Prints "ready <bus name>" once on the
// desktop. Commands on standard input, one per line, run on the user-interface thread:
//   announce <text>   drop <id>   uncheck   add row   rename list   deactivate   quit
// Exits 1 when the server does not start.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "desktop_bus/atspi.h"
#include "ui_queue.h"

namespace db = desktop_bus;

namespace {

using Queue = bus_test::UiQueue;

// The ids from kButton to kProgress must stay consecutive and in child order, because ChildAt and
// IndexInParent convert between id and index by subtracting or adding kButton.
constexpr db::NodeId kFrame = 1, kButton = 2, kClicks = 3, kEntry = 4, kList = 5, kCheck = 6, kProgress = 7;
// Row ids are this base plus the row index, so the initial 10000 rows take 1000 to 10999.
constexpr db::NodeId kFirstRow = 1000;
constexpr uint64_t kNormal = db::Bit(db::State::Enabled) | db::Bit(db::State::Sensitive) | db::Bit(db::State::Visible) |
                             db::Bit(db::State::Showing);

// No nodes are stored: Get builds each one on request from its id and the few fields below, which
// makes a list of thousands of rows cheap. Changing a field changes the next answer, but a reader
// hears of it only if the matching server event is raised as well.
struct FixtureTree : db::Tree {
    // Set by main once the server has started; DoAction and GrabFocus need it.
    db::AccessibilityServer* server = nullptr;
    int clicks = 0;
    std::string entryText = "hello";
    db::NodeId focused = 0;
    // -1 means that no row is selected.
    int selectedRow = -1;
    int rows = 10000;
    bool checked = true;
    // Ids that Get and At treat as gone. Child counts and indexes still include them, so the
    // siblings of a dropped node keep their positions.
    std::set<db::NodeId> dropped;

    std::optional<db::Node> Get(db::NodeId id) override {
        if (dropped.contains(id)) return std::nullopt;
        db::Node n;
        n.Id = id;
        n.States = kNormal;
        // Same origin as the frame's own place below. The coordinates given to place share that
        // space, so the button at 110,120 lies 10,20 inside the window.
        n.WindowX = 100;
        n.WindowY = 100;
        auto place = [&](int x, int y, int w, int h) {
            n.X = x;
            n.Y = y;
            n.Width = w;
            n.Height = h;
        };
        auto role = [&](db::Role r) { n.Role = static_cast<uint32_t>(r); };
        if (id == db::kApplication) {
            role(db::Role::Application);
            n.ChildCount = 1;
            // The application node is not a visible thing, so the states set above are cleared.
            n.States = 0;
        } else if (id == kFrame) {
            role(db::Role::Frame);
            n.Name = "Main";
            // Must match the number of ids from kButton to kProgress and the limit in ChildAt.
            n.ChildCount = 6;
            n.States |= db::Bit(db::State::Active);
            place(100, 100, 800, 600);
        } else if (id == kButton) {
            role(db::Role::PushButton);
            n.Parent = kFrame;
            n.Name = "Start Finance SAP";
            n.Actions = {"click"};
            n.States |= db::Bit(db::State::Focusable);
            place(110, 120, 200, 30);
        } else if (id == kClicks) {
            role(db::Role::Label);
            n.Parent = kFrame;
            n.Name = "Clicks: " + std::to_string(clicks);
            place(110, 160, 200, 20);
        } else if (id == kEntry) {
            role(db::Role::Entry);
            n.Parent = kFrame;
            n.Name = "Destination";
            n.HasText = n.Editable = true;
            n.Text = entryText;
            n.States |= db::Bit(db::State::Focusable) | db::Bit(db::State::Editable) | db::Bit(db::State::SingleLine);
            place(110, 190, 300, 30);
        } else if (id == kList) {
            role(db::Role::List);
            n.Parent = kFrame;
            n.Name = "Destinations";
            n.ChildCount = rows;
            n.Selection = true;
            place(110, 230, 500, 300);
        } else if (id == kCheck) {
            role(db::Role::CheckBox);
            n.Parent = kFrame;
            n.Name = "Remember me";
            n.Description = "bad \xff\xfe text";  // not UTF-8: must reach the reader repaired
            n.States |= db::Bit(db::State::Checkable) | (checked ? db::Bit(db::State::Checked) : 0);
            place(110, 540, 200, 30);
        } else if (id == kProgress) {
            role(db::Role::ProgressBar);
            n.Parent = kFrame;
            n.Name = "Connecting";
            n.Value = 40;
            n.Minimum = 0;
            n.Maximum = 100;
            place(110, 580, 200, 10);
        } else if (id >= kFirstRow && id < kFirstRow + static_cast<db::NodeId>(rows)) {
            // The upper bound above moves with rows, so a row added at run time resolves at once:
            // id 1005 is row 5, and id 11000 becomes valid after the first "add row".
            int row = static_cast<int>(id - kFirstRow);
            role(db::Role::ListItem);
            n.Parent = kList;
            n.Name = "Row " + std::to_string(row);
            n.States |= db::Bit(db::State::Selectable);
            if (row == selectedRow) n.States |= db::Bit(db::State::Selected);
            // Rows are laid out without scrolling. The list spans y 230 to 530, so rows 0 to 14
            // fit inside it and row 15 starts at its bottom edge.
            place(110, 230 + 20 * row, 500, 20);
        } else {
            return std::nullopt;
        }
        if (id == focused) n.States |= db::Bit(db::State::Focused);
        return n;
    }
    std::optional<db::NodeId> ChildAt(db::NodeId parent, int index) override {
        if (parent == db::kApplication && index == 0) return kFrame;
        // Index 0 is kButton and index 5 is kProgress.
        if (parent == kFrame && index >= 0 && index < 6) return kButton + static_cast<db::NodeId>(index);
        if (parent == kList && index >= 0 && index < rows) return kFirstRow + static_cast<db::NodeId>(index);
        return std::nullopt;
    }
    int IndexInParent(db::NodeId id) override {
        if (id == kFrame) return 0;
        if (id >= kButton && id <= kProgress) return static_cast<int>(id - kButton);
        if (id >= kFirstRow && id < kFirstRow + static_cast<db::NodeId>(rows)) return static_cast<int>(id - kFirstRow);
        return -1;
    }
    // The first hit wins, so the frame, which encloses the others, has to come last. Rows are not
    // tried: a point over one answers with the list. Right and bottom edges are exclusive.
    std::optional<db::NodeId> At(int x, int y) override {
        for (db::NodeId id : {kButton, kClicks, kEntry, kCheck, kProgress, kList, kFrame}) {
            auto n = Get(id);
            if (n && x >= n->X && y >= n->Y && x < n->X + n->Width && y < n->Y + n->Height) return id;
        }
        return std::nullopt;
    }
    bool DoAction(db::NodeId id, int action) override {
        if (id != kButton || action != 0) return false;
        ++clicks;
        // The count is raised first, so the text sent here equals the label name that Get builds
        // from now on.
        server->NameChanged(kClicks, "Clicks: " + std::to_string(clicks));
        return true;
    }
    bool SetText(db::NodeId id, const std::string& text) override {
        if (id != kEntry) return false;
        // Replaces the whole text and raises no event here.
        entryText = text;
        return true;
    }
    bool GrabFocus(db::NodeId id) override {
        // Accepts just the two nodes that Get marks Focusable.
        if (id != kButton && id != kEntry) return false;
        // Stored before the event, so a read prompted by it already finds the Focused state on the
        // new node.
        focused = id;
        server->Focus(id);
        return true;
    }
    bool SelectChild(db::NodeId id, int index) override {
        if (id != kList || index < 0 || index >= rows) return false;
        // Single selection: a new choice replaces the previous one, and SelectedChildren returns
        // at most one index.
        selectedRow = index;
        return true;
    }
    std::vector<int> SelectedChildren(db::NodeId id) override {
        if (id == kList && selectedRow >= 0) return {selectedRow};
        return {};
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string appName = argc > 1 ? argv[1] : "ztna-reader-fixture";
    Queue ui;
    FixtureTree tree;
    // Work from the server is queued here and runs only in the loop below, on the main thread.
    auto server = db::StartAccessibility(
        tree, [&ui](std::function<void()> fn) { ui.Post(std::move(fn)); }, appName);
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().message.c_str());
        return 1;
    }
    // Has to happen before the loop starts running queued work.
    tree.server = server->get();
    std::printf("ready %s\n", (*server)->BusName().c_str());
    std::fflush(stdout);

    // Standard input is read on a thread of its own; each command runs on the UI thread and is
    // acknowledged with "done <command>" when it has run.
    auto command = [&](const std::string& line) {
        if (line.starts_with("announce ")) {
            (*server)->Announce(line.substr(9));
        } else if (line.starts_with("drop ")) {
            // No event is raised, so a reader may still hold the id and finds the node missing
            // when it asks. "drop 1005" removes row 5.
            tree.dropped.insert(std::stoull(line.substr(5)));
        } else if (line == "uncheck") {
            tree.checked = false;
            (*server)->StateChanged(kCheck, db::State::Checked, false);
        } else if (line == "add row") {
            // Counted before the event so that the new row can be looked up: the first use gives
            // index 10000 and id 11000.
            ++tree.rows;
            (*server)->ChildrenChanged(kList, true, tree.rows - 1, kFirstRow + static_cast<db::NodeId>(tree.rows - 1));
        } else if (line == "rename list") {
            (*server)->NameChanged(kList, "Destinations \xff");
            (*server)->DescriptionChanged(kList, "all of them");
        } else if (line == "deactivate") {
            (*server)->Window(kFrame, db::WindowEvent::Deactivate, "Main");
        }
        // Printed for unrecognised lines too, so each line handed to this function gets an answer.
        std::printf("done %s\n", line.c_str());
        std::fflush(stdout);
    };
    std::thread input([&ui, &command] {
        std::string line;
        while (std::getline(std::cin, line) && line != "quit") ui.Post([&command, line] { command(line); });
        // An empty function marks the end, for "quit" and for end of input alike. It is queued
        // behind earlier commands, so those still run first.
        ui.Post({});
    });
    for (;;) {
        auto fn = ui.Take();
        if (!fn) break;
        fn();
    }
    // The server goes first, while the tree and the queue it was given still exist; the queue is
    // drained afterwards.
    server->reset();
    ui.Drain();
    // The thread refers to ui and command, so it must end before they do. Posting the end marker
    // was its last step, so this wait is short.
    input.join();
    return 0;
}
