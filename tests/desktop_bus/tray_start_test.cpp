// Starting and stopping the panel icon on real dbus-daemon buses: a bus that never answers,
// several icons in one process, and menu calls the user-interface thread never answers or
// answers only after the icon stopped.
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "bus_daemon.h"
#include "desktop_bus/tray.h"
#include "support/testutil.h"

namespace db = desktop_bus;
using bus_test::Daemon;

namespace {

struct Menu : db::TrayMenu {
    bool touched = false;
    std::vector<db::MenuItem> Items(int) override {
        touched = true;
        return {{.Id = 1, .Label = "Quit"}};
    }
    std::optional<db::MenuItem> Item(int) override {
        touched = true;
        return std::nullopt;
    }
    void Clicked(int) override { touched = true; }
    void Activate() override { touched = true; }
};

// The user-interface thread's queue, run by the test when it chooses.
struct Queue {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::function<void()>> tasks;

    db::RunOnUi Poster() {
        return [this](std::function<void()> fn) {
            std::lock_guard lock(mu);
            tasks.push_back(std::move(fn));
            cv.notify_all();
        };
    }
    std::vector<std::function<void()>> WaitForTasks() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return !tasks.empty(); });
        return std::exchange(tasks, {});
    }
};

GDBusConnection* Client(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// A session bus of the test's own, named in the environment, and a connection to it as the
// panel would have one.
struct Session {
    testutil::TempDir dir;
    Daemon daemon{dir, "session"};
    testutil::ScopedEnv address{"DBUS_SESSION_BUS_ADDRESS", daemon.address()};
    GDBusConnection* client = daemon.address().empty() ? nullptr : Client(daemon.address());
    ~Session() {
        if (client) g_object_unref(client);
    }
};

bool HasOwner(GDBusConnection* conn, const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(
        conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// GetLayout of the root, with a long timeout: an unanswered call would show as the timeout's
// text rather than the server's.
std::string GetLayout(GDBusConnection* conn, const std::string& name) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(conn, name.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &error);
    if (reply != nullptr) {
        g_variant_unref(reply);
        return "answered";
    }
    std::string text = error->message;
    g_error_free(error);
    return text;
}

// A session bus that accepts the connection and never says a word: the start gives up instead
// of holding the user-interface thread for GDBus's 25 s. The bound only tells a hang from an answer.
TEST(TrayStart, GivesUpOnASessionBusThatNeverAnswers) {
    testutil::TempDir dir;
    bus_test::SilentBus silent(dir);
    ASSERT_FALSE(silent.address().empty());
    testutil::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", silent.address());
    Menu menu;
    auto started = std::async(std::launch::async, [&menu] {
        auto tray = db::StartTray(menu, [](std::function<void()>) {}, "t", {});
        return tray ? std::string("started") : tray.error().message;
    });
    ASSERT_EQ(started.wait_for(std::chrono::seconds(15)), std::future_status::ready) << "the start hung";
    EXPECT_EQ(started.get(), "panel icon: connecting to the session bus: no answer within 1000 ms");
    EXPECT_FALSE(menu.touched);
}

// Two icons in one process (a restart of the icon, say) own names of their own; stopping one
// releases its name only. Neither has a panel: there is no watcher.
TEST(TrayStart, IconsInOneProcessOwnNamesOfTheirOwn) {
    Session session;
    ASSERT_NE(session.client, nullptr);
    GDBusConnection* client = session.client;
    Menu menu;
    auto first = db::StartTray(menu, [](std::function<void()>) {}, "t", {});
    auto second = db::StartTray(menu, [](std::function<void()>) {}, "t", {});
    ASSERT_TRUE(first.has_value()) << first.error().message;
    ASSERT_TRUE(second.has_value()) << second.error().message;
    std::string a = (*first)->BusName(), b = (*second)->BusName();
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.starts_with("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-")) << a;
    EXPECT_TRUE(HasOwner(client, a));
    EXPECT_TRUE(HasOwner(client, b));
    EXPECT_FALSE((*first)->HostPresent());
    first->reset();
    EXPECT_FALSE(HasOwner(client, a));
    EXPECT_TRUE(HasOwner(client, b));
}

// A menu call handed to a user-interface queue that drops it (the application is closing) is
// answered with an error at once, not left to the caller's timeout.
TEST(TrayStart, AMenuCallTheQueueDropsIsAnsweredWithAnError) {
    Session session;
    ASSERT_NE(session.client, nullptr);
    GDBusConnection* client = session.client;
    Menu menu;
    auto tray = db::StartTray(menu, [](std::function<void()>) {}, "t", {});
    ASSERT_TRUE(tray.has_value()) << tray.error().message;
    EXPECT_NE(GetLayout(client, (*tray)->BusName()).find("the menu is gone"), std::string::npos);
    EXPECT_FALSE(menu.touched);
}

// A menu call still queued when the icon stops runs after it: it must not reach the menu the
// client is tearing down, and the caller gets an answer.
TEST(TrayStart, AMenuCallQueuedAtStopLeavesTheMenuAlone) {
    Session session;
    ASSERT_NE(session.client, nullptr);
    GDBusConnection* client = session.client;
    Menu menu;
    Queue queue;
    auto tray = db::StartTray(menu, queue.Poster(), "t", {});
    ASSERT_TRUE(tray.has_value()) << tray.error().message;
    std::string name = (*tray)->BusName();
    auto reply = std::async(std::launch::async, [client, name] { return GetLayout(client, name); });
    auto tasks = queue.WaitForTasks();
    tray->reset();
    for (auto& task : tasks) task();
    tasks.clear();
    EXPECT_NE(reply.get(), "answered");
    EXPECT_FALSE(menu.touched);
}

}  // namespace
