// Start at login: where the entry goes, writing and removing it, and that the desktop reads it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "support/testutil.h"
#include "util/xos/autostart.h"

namespace {

namespace fs = std::filesystem;

TEST(Autostart, TheDirectoryFollowsAnAbsoluteXdgConfigHomeOnly) {
    struct Case {
        const char* xdgConfigHome;
        const char* expected;
    };
    // An unset, empty or relative first value falls back to the config directory in the second
    // argument. An absolute one replaces it, and its trailing slash must not leave a double slash
    // in the result.
    const Case cases[] = {
        {nullptr, "/home/u/.config/autostart"},
        {"", "/home/u/.config/autostart"},
        {"relative/config", "/home/u/.config/autostart"},
        {"/srv/cfg", "/srv/cfg/autostart"},
        {"/srv/cfg/", "/srv/cfg/autostart"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xos::AutostartDir(c.xdgConfigHome, "/home/u/.config"), c.expected)
            << (c.xdgConfigHome ? c.xdgConfigHome : "(unset)");
    }
}

TEST(Autostart, EnablingWritesTheEntryAndDisablingRemovesIt) {
    testutil::TempDir tmp;
    const fs::path file = tmp / "config/autostart/com.orvane.ztna.desktop";  // its directories are missing
    // Characters the entry's Exec line must quote or escape.
    const std::string executable = "/opt/Orvane ZTNA/100%/\"ztna\"$x";
    ASSERT_TRUE(xos::SetAutostart(file.string(), true, executable).has_value());
    ASSERT_TRUE(xos::AutostartEnabled(file.string()));
    const std::string entry = testutil::ReadFile(file);
    // Two layers of escaping meet here. Quoting in Exec puts a backslash before " and $, and the
    // desktop file's string rules then double that backslash, so $x is stored as \\$x. A percent
    // sign starts a field code, so 100% becomes 100%%.
    EXPECT_NE(entry.find(R"(Exec="/opt/Orvane ZTNA/100%%/\\"ztna\\"\\$x")"
                         "\n"),
              std::string::npos)
        << entry;
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    // The validator is optional: where it is not installed, this check is passed over and the rest
    // still runs.
    if (std::system("command -v desktop-file-validate >/dev/null") == 0) {
        const std::string validate = "desktop-file-validate '" + file.string() + "'";
        EXPECT_EQ(std::system(validate.c_str()), 0) << entry;
    }

    // Enabling again replaces the entry; disabling twice is no error.
    ASSERT_TRUE(xos::SetAutostart(file.string(), true, "/usr/bin/ztna").has_value());
    EXPECT_NE(testutil::ReadFile(file).find("Exec=\"/usr/bin/ztna\"\n"), std::string::npos);
    // A count of one shows that the second write replaced the entry and left no temporary file
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
    for (int i = 0; i < 2; ++i) {
        // The second round finds no file and must still succeed. No executable is needed to
        // disable, hence the empty string.
        EXPECT_TRUE(xos::SetAutostart(file.string(), false, "").has_value());
        EXPECT_FALSE(xos::AutostartEnabled(file.string()));
    }
    EXPECT_TRUE(fs::exists(file.parent_path()));
}

}  // namespace
