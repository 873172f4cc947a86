// The edit dialog for a new SAP GUI destination drawn for real (OpenGL on Mesa's software
// renderer) on a private Xvfb, over the dimmed main window. The picture is kept as
// edit-dialog.png in ZTNA_SCREENSHOT_DIR when that is set. Skipped without Xvfb.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "real_window.h"
#include "support/testutil.h"
#include "toolkit/loop.h"
#include "toolkit/screenshot.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"
#include "ui/app.h"
#include "ui/edit_dialog.h"
#include "ui/main_window.h"

namespace ui {
namespace {

TEST(EditDialogScreenshotTest, NewSapGuiDestination) {
    SKIP_WITHOUT_XVFB();
    uitest::RealWindow real;
    ASSERT_EQ(real.Open(), "");
    auto window = real.NewWindow(kMainWindowTitle, {800, 600});
    auto settings = real.settings;
    auto list = std::make_shared<connections::ConnectionList>();
    resetMainTables();
    auto container = toolkit::NewStack();
    data::ApplicationOptions options{window, container, list, nullptr, settings, std::make_shared<xlog::Logger>()};
    container->SetObjects({mainWindow(options)});
    window->SetContent(container);
    window->Show();

    connections::Connection sap;
    sap.AppType = "sapgui";
    sap.Name = "ERP";
    sap.ZTNAUrl = "erp-sap.orvane.example";
    sap.Tags = {"prod/sap"};
    auto dialog = editConnectionDialogForm(options, "", {}, sap);
    dialog->Show();
    ASSERT_TRUE(real.Keep(*window, "edit-dialog.png"));

    toolkit::testing::Driver driver(real.app, window);
    for (const char* text : {"Create New Connection", "Connection Name", "App Type", "Bind Port", "3200", "System ID",
                             "Port Prefix (default: 32)", "Tags", "Create", "Cancel", "saperion"}) {
        EXPECT_TRUE(driver.Find(text)) << text;
    }
    // Only the dialog is reachable: the main view under it is dimmed and blocked.
    EXPECT_FALSE(driver.Find("Options"));

    // Wrong input is said beside its field, in the error colour, and "Create" is disabled.
    auto entries = driver.FindAll("00");
    ASSERT_FALSE(entries.empty());
    ASSERT_TRUE(driver.SetEntry(2, "1"));  // name, URL, system ID, prefix, tags
    ASSERT_TRUE(real.Keep(*window, "edit-dialog-wrong-input.png"));
    toolkit::testing::Driver again(real.app, window);
    EXPECT_TRUE(again.Find("Enter the two-digit system number, such as 00", "label"));
    auto create = again.FindAll("Create");
    ASSERT_FALSE(create.empty());
    EXPECT_FALSE(create[0].Enabled);
    window->Close();
}

}  // namespace
}  // namespace ui
