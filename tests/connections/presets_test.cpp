/*
 * Pins down the built-in destination table returned by presets() and how AddPresets merges it into
 * a ConnectionList. The first test checks rows by index, so the order of the table is part of what
 * is fixed. The other two call presets() again and build their expected log texts from it, so they
 * follow the table when names change. The last one also goes through a file: NewList loads it,
 * AddPresets extends the list in memory, and Save followed by NewList shows what reached the disk.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "connections/connection.h"
#include "connections/filter.h"
#include "support/testutil.h"

namespace connections {
namespace {

TEST(Presets, SeventyRowsOfFourKindsInTableOrder) {
    auto rows = presets();
    // Stops the test on a mismatch, because the loop reads rows[9] and the index ranges below
    // assume the full table.
    ASSERT_EQ(rows.size(), 70u);
    std::set<std::string> urls, names;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Connection& c = *rows[i];
        SCOPED_TRACE(c.Name);
        EXPECT_TRUE(c.Temp);
        EXPECT_FALSE(c.UGS || c.Hidden || c.OnStartup);
        ASSERT_EQ(c.Tags.size(), 1u);
        EXPECT_EQ(std::count(c.Tags[0].begin(), c.Tags[0].end(), '/'), 1);
        EXPECT_TRUE(c.ZTNAUrl.ends_with(".orvane.example"));
        EXPECT_TRUE(c.SapGui.PortPrefix.empty());
        urls.insert(c.ZTNAUrl);
        names.insert(c.Name);
        if (i < 4) {
            EXPECT_EQ(c.AppType.value, "sapgui");
            // The number follows from the position: i = 2 gives SystemID "30" and, on the next
            // lines, ManualPort "3230".
            EXPECT_EQ(c.SapGui.SystemID, std::to_string(10 * (i + 1)));
            EXPECT_EQ(c.ManualIP, "127.0.0.1");
            EXPECT_EQ(c.ManualPort, "32" + c.SapGui.SystemID);
            EXPECT_TRUE(c.SapGui.SNCName.starts_with("p:CN="));
            EXPECT_TRUE(c.Tags[0].ends_with("/SAPGUI"));
        } else if (i < 7) {
            EXPECT_EQ(c.AppType.value, "tcp");
            EXPECT_EQ(c.ManualIP, "127.0.0.1");
            EXPECT_EQ(c.ManualPort.size(), 4u);
            EXPECT_TRUE(c.Tags[0].ends_with("/Excel Business Add-in"));
        } else if (i < 9) {
            EXPECT_EQ(c.AppType.value, "saperion");
            EXPECT_EQ(c.ManualPort, "12347");
            // Both rows of this kind use one port, so they need different loopback addresses.
            EXPECT_EQ(c.ManualIP, i == 7 ? "127.0.0.2" : "127.0.0.1");
            EXPECT_TRUE(c.Tags[0].ends_with("/Saperion"));
        } else {
            EXPECT_EQ(c.AppType.value, "rdp");
            EXPECT_TRUE(c.FindAvailableAddress);
            EXPECT_TRUE(c.ManualIP.empty() && c.ManualPort.empty());
            EXPECT_NE(c.ZTNAUrl.find("-rdp"), std::string::npos);
            EXPECT_TRUE(c.Tags[0].ends_with("/RDP"));
            // Row 9 is the first of the rdp rows, and they share its whole tag. Rows 0 to 8 share
            // only the part before the slash, compared further down.
            EXPECT_EQ(c.Tags[0], rows[9]->Tags[0]);
        }
        if (i < 9) {
            EXPECT_FALSE(c.FindAvailableAddress);
            EXPECT_NE(c.ZTNAUrl.find("-sap"), std::string::npos);
            EXPECT_EQ(c.Tags[0].substr(0, c.Tags[0].find('/')), rows[0]->Tags[0].substr(0, rows[0]->Tags[0].find('/')));
        }
    }
    // Sets drop duplicates, so a full count proves that no host name or display name repeats.
    EXPECT_EQ(urls.size(), 70u);
    EXPECT_EQ(names.size(), 70u);
    EXPECT_NE(presets()[0], rows[0]);  // new records every call
}

TEST(AddPresets, AddsAllToAnEmptyListAndLogsTheirNames) {
    testutil::LogCapture log;
    ConnectionList list;
    list.AddPresets(log.logger());
    EXPECT_EQ(list.Connections.size(), 70u);
    EXPECT_TRUE(log.Contains("\"level\":\"debug\""));
    auto rows = presets();
    std::string expected = "added preset connections: [";
    // Each name starts on a new line and a space separates the entries, as in "[\nA \nB]".
    for (size_t i = 0; i < rows.size(); ++i) expected += (i ? " \n" : "\n") + rows[i]->Name;
    expected += "]";
    EXPECT_EQ(log.WithMessage(expected).size(), 1u);
}

TEST(AddPresets, ADestinationFromTheFileBlocksThePresetOfItsHostName) {
    testutil::TempDir dir;
    auto path = (dir / "connections.json").string();
    // A sapgui row. The file below reuses only its host name, under a different display name, so
    // the clash comes from ZTNAUrl.
    const auto sap = presets()[2];
    testutil::WriteFile(path, R"({"mine":{"name":"My CRM","apptype":"sapgui","ztnaurl":")" + sap->ZTNAUrl + R"("}})");
    auto list = NewList(path);
    ASSERT_TRUE(list);
    testutil::LogCapture log;
    list->AddPresets(log.logger());
    EXPECT_EQ(list->Connections.size(), 70u);  // 69 presets and the file's destination
    auto warnings = log.WithMessage("error adding preset: " + sap->Name);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("\"level\":\"warn\""), std::string::npos);
    EXPECT_NE(warnings[0].find("\"error\":\"duplicate ZTNAUrl found: " + sap->ZTNAUrl + "\""), std::string::npos);
    // The failed row is still named in the summary.
    EXPECT_TRUE(log.Contains(" \\n" + sap->Name + " \\n"));

    // Presets are never written.
    ASSERT_TRUE(list->Save(path));
    auto saved = NewList(path);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->Connections.size(), 1u);
    EXPECT_EQ(saved->Connections.at("mine")->Name, "My CRM");
}

}  // namespace
}  // namespace connections
