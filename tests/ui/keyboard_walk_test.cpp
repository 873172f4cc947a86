// The whole client from the keyboard alone, as a user who cannot use a pointer goes through it:
// no pointer event at all, only key presses and typed text, over the real screens and a tunnel
// of the fake tunnel program.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "support/testutil.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"
#include "tunnel/tunnel_fixture.h"
#include "ui/initialization.h"
#include "ui/main_window.h"
#include "ui_fixture.h"

namespace ui {
namespace {

struct Walk : uitest::UiFixture {
    Walk() : UiFixture({900, 700}) {}

    std::optional<toolkit::Hit> Focused() const { return driver.Window()->FocusedHit(); }

    // Presses `key` until the focus is on what `wanted` accepts; false after a full round.
    bool MoveTo(const std::function<bool(const toolkit::Hit&)>& wanted, const char* key = "Tab") {
        for (int i = 0; i < 60; ++i) {
            driver.PressKeyNamed(key);
            if (auto hit = Focused(); hit && wanted(*hit)) return true;
        }
        return false;
    }
    bool MoveToButton(const std::string& text) {
        return MoveTo([&](const toolkit::Hit& hit) { return hit.Kind == "button" && hit.Text == text; });
    }
    bool MoveToIcon(toolkit::Icon icon) {
        return MoveTo([&](const toolkit::Hit& hit) { return hit.Kind == "button" && hit.IconShown == icon; });
    }
    // The entry on the row of the form label `label`.
    bool MoveToEntryBeside(const std::string& label) {
        const auto text = driver.Find(label, "label");
        if (!text) return false;
        return MoveTo([&](const toolkit::Hit& hit) {
            return hit.Kind == "entry" && hit.Area.Y <= text->Area.Center().Y &&
                   hit.Area.Y + hit.Area.Height >= text->Area.Center().Y;
        });
    }
};

TEST(KeyboardWalk, AddStartWatchStopConfigureAndQuitWithKeysAlone) {
    Walk w;
    w.settings->LogLevel = "info";
    w.container->SetObjects({mainWindow(w.app)});
    confirmQuitWithTunnels(w.driver.Window(), w.list);
    w.driver.Frame(2);

    // The first node of the navigation tree shows every destination.
    ASSERT_TRUE(w.MoveTo([](const toolkit::Hit& hit) { return hit.Kind == "tree"; }, "F6"));
    w.driver.PressKeyNamed("Home");

    // Add a destination.
    ASSERT_TRUE(w.MoveToIcon(toolkit::Icon::Add));
    w.driver.PressKeyNamed("Enter");
    w.driver.Frame(2);
    ASSERT_EQ(w.driver.Window()->Dialogs().size(), 1u);
    ASSERT_TRUE(w.Focused() && w.Focused()->Kind == "entry");  // the dialog's first field, ready for typing
    w.driver.Type("Keyboard Walk");
    ASSERT_TRUE(w.MoveToEntryBeside("Cloudflare URL"));
    w.driver.Type("walk.example");
    ASSERT_TRUE(w.MoveToButton("Create"));
    w.driver.PressKeyNamed("Enter");
    w.driver.Frame(2);
    ASSERT_TRUE(w.driver.Window()->Dialogs().empty());
    ASSERT_EQ(w.list->Connections.size(), 1u);
    const auto connection = w.list->Connections.begin()->second;
    EXPECT_EQ(connection->Name, "Keyboard Walk");
    EXPECT_EQ(connection->ZTNAUrl, "walk.example");

    // Start it from its row.
    ASSERT_TRUE(w.MoveTo([](const toolkit::Hit& hit) { return hit.Kind == "list"; }, "F6"));
    w.driver.PressKeyNamed("Down");
    w.driver.PressKeyNamed("Enter");
    ASSERT_TRUE(w.WaitFor([&] { return connection->GetStatus() == connections::StatusConnected; }));

    // Its output, in a window of its own.
    const size_t windows = w.driver.App()->Windows().size();
    w.driver.PressKeyNamed("Ctrl+O");
    w.driver.Frame(2);
    ASSERT_EQ(w.driver.App()->Windows().size(), windows + 1);
    EXPECT_EQ(w.driver.App()->Windows().back()->Title(), "Keyboard Walk");

    // Stop it: the list kept the keyboard focus and the row its selection.
    w.driver.PressKeyNamed("Enter");
    ASSERT_TRUE(w.WaitFor([&] { return connection->GetStatus() == connections::StatusStopped; }));

    // Test it: the sentence comes as a notice naming it (and is said to a screen reader).
    w.driver.PressKeyNamed("Ctrl+T");
    ASSERT_TRUE(w.WaitFor([&] {
        const auto& notices = w.driver.Window()->Notices();
        return std::any_of(notices.begin(), notices.end(),
                           [](const toolkit::Notice& n) { return n.Text.find("Keyboard Walk") != std::string::npos; });
    }));

    // The options: another log level, saved; Escape goes back.
    ASSERT_TRUE(w.MoveToButton("Options"));
    w.driver.PressKeyNamed("Enter");
    w.driver.Frame(2);
    ASSERT_TRUE(w.MoveTo([](const toolkit::Hit& hit) { return hit.Kind == "select" && hit.Text == "info"; }));
    w.driver.PressKeyNamed("Down");
    const std::string chosen = w.Focused()->Text;
    EXPECT_NE(chosen, "info");
    ASSERT_TRUE(w.MoveToButton("Save"));
    w.driver.PressKeyNamed("Enter");
    w.driver.Frame(2);
    EXPECT_EQ(w.settings->LogLevel, chosen);
    w.driver.PressKeyNamed("Escape");
    w.driver.Frame(2);
    EXPECT_TRUE(w.driver.Find("Keyboard Walk", "label"));

    // Quit.
    w.driver.PressKeyNamed("Ctrl+Q");
    w.driver.Frame(2);
    EXPECT_TRUE(w.driver.Window()->Closed());
}

}  // namespace
}  // namespace ui
