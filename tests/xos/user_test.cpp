/*
 * Checks how an account name is cut down to a user name, and that the user name, home and
 * configuration directory follow the password entry of the current uid even while HOME and USER
 * hold false values.
 */
#include "util/xos/user.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace {

TEST(TrueUserNameOf, KeepsOnlyThePartAfterTheFirstSlash) {
    struct Case {
        const char* account;
        const char* expected;
    } cases[] = {
        {"jdoe", "jdoe"}, {"CORP/jdoe", "jdoe"}, {"a/b/c", "b/c"}, {"/lead", "lead"}, {"trail/", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(xos::TrueUserNameOf(c.account), c.expected) << c.account;
    EXPECT_EQ(xos::MacHomeOf(xos::TrueUserNameOf("CORP/jdoe")), "/Users/jdoe");
}

TEST(CurrentUser, ComesFromTheAccountEntryNotTheEnvironment) {
    passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    // Copied into strings, since a later setenv may invalidate the pointer that getenv returned.
    std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    std::string savedUser = std::getenv("USER") ? std::getenv("USER") : "";
    setenv("HOME", "/nonexistent-home", 1);
    setenv("USER", "someone-else", 1);

    auto name = xos::TrueUserName();
    auto home = xos::Home();
    auto config = xos::Config();

    // Restored before the first assertion: a failed ASSERT leaves the test at once, and the false
    // values would stay for later tests in this process.
    setenv("HOME", savedHome.c_str(), 1);
    setenv("USER", savedUser.c_str(), 1);
    ASSERT_TRUE(name.has_value()) << name.error().message;
    ASSERT_TRUE(home.has_value()) << home.error().message;
    ASSERT_TRUE(config.has_value()) << config.error().message;
    EXPECT_EQ(*name, xos::TrueUserNameOf(entry->pw_name));
#if defined(__APPLE__)
    EXPECT_EQ(*home, "/Users/" + *name);
#else
    EXPECT_EQ(*home, entry->pw_dir);
#endif
    // A home of / already ends in the slash, so joining it plainly would give //.config.
    EXPECT_EQ(*config, *home == "/" ? "/.config" : *home + "/.config");
}

}  // namespace
