// Starting the accessibility server where the desktop lacks a part: no session bus, a session
// bus that cannot be reached, one without the accessibility bus service, and an accessibility
// bus without the registry. Each start fails with a message and leaves nothing running; the
// buses are real dbus-daemon processes with a configuration that offers no services.
#include <csignal>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "desktop_bus/atspi.h"
#include "bus_daemon.h"
#include "support/testutil.h"

namespace db = desktop_bus;
using bus_test::Daemon;

namespace {

// Fails the test on any call: a server that did not start must not read the tree.
struct UntouchedTree : db::Tree {
    std::optional<db::Node> Get(db::NodeId) override { return Touched<std::optional<db::Node>>(); }
    std::optional<db::NodeId> ChildAt(db::NodeId, int) override { return Touched<std::optional<db::NodeId>>(); }
    int IndexInParent(db::NodeId) override { return Touched<int>(); }
    std::optional<db::NodeId> At(int, int) override { return Touched<std::optional<db::NodeId>>(); }
    bool DoAction(db::NodeId, int) override { return Touched<bool>(); }
    bool SetText(db::NodeId, const std::string&) override { return Touched<bool>(); }
    bool GrabFocus(db::NodeId) override { return Touched<bool>(); }
    bool SelectChild(db::NodeId, int) override { return Touched<bool>(); }
    std::vector<int> SelectedChildren(db::NodeId) override { return Touched<std::vector<int>>(); }

    template <class T>
    T Touched() {
        ADD_FAILURE() << "the tree was read";
        return T{};
    }
};

util::Result<std::unique_ptr<db::AccessibilityServer>> Start() {
    static UntouchedTree tree;
    return db::StartAccessibility(
        tree, [](std::function<void()>) { ADD_FAILURE() << "work was handed to the UI thread"; }, "start-test");
}

// Answers the session bus's accessibility-bus query with a given address, on a thread of its own.
class BusService {
public:
    BusService(const std::string& sessionAddress, std::string a11yAddress) : a11yAddress_(std::move(a11yAddress)) {
        conn_ = g_dbus_connection_new_for_address_sync(
            sessionAddress.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (conn_ == nullptr) return;
        info_ = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.a11y.Bus'><method name='GetAddress'><arg direction='out' type='s'/>"
            "</method></interface></node>",
            nullptr);
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        std::promise<void> ready;
        thread_ = std::thread([this, &ready] {
            g_main_context_push_thread_default(context_);
            static const GDBusInterfaceVTable vtable = {
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                   GDBusMethodInvocation* invocation, gpointer self) {
                    g_dbus_method_invocation_return_value(
                        invocation, g_variant_new("(s)", static_cast<BusService*>(self)->a11yAddress_.c_str()));
                },
                nullptr,
                nullptr,
                {}};
            guint object = g_dbus_connection_register_object(conn_, "/org/a11y/bus", info_->interfaces[0], &vtable,
                                                             this, nullptr, nullptr);
            GVariant* owned = g_dbus_connection_call_sync(
                conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.a11y.Bus", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (owned != nullptr) g_variant_unref(owned);
            ready.set_value();
            g_main_loop_run(loop_);
            g_dbus_connection_unregister_object(conn_, object);
            g_main_context_pop_thread_default(context_);
        });
        ready.get_future().wait();
    }
    ~BusService() {
        if (conn_ == nullptr) return;
        g_main_context_invoke(
            context_,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        g_dbus_connection_close_sync(conn_, nullptr, nullptr);
        g_object_unref(conn_);
        g_dbus_node_info_unref(info_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

private:
    std::string a11yAddress_;
    GDBusConnection* conn_ = nullptr;
    GDBusNodeInfo* info_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

TEST(AccessibilityStart, FailsWithoutAReachableSessionBus) {
    testutil::TempDir dir;
    struct Case {
        std::optional<std::string> address, runtimeDir;
        std::string message;
    } cases[] = {
        {std::nullopt, std::nullopt, "no session bus"},
        {"", "", "no session bus"},
        // A runtime directory without a bus socket is no bus either.
        {std::nullopt, dir.str(), "no session bus"},
        {"unix:path=" + (dir / "nobody-listens").string(), std::nullopt, "session bus: "},
        {"not an address", std::nullopt, "session bus: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.value_or("(unset)"));
        testutil::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
        testutil::ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtimeDir);
        auto server = Start();
        ASSERT_FALSE(server.has_value());
        EXPECT_NE(server.error().message.find(c.message), std::string::npos) << server.error().message;
        EXPECT_TRUE(server.error().message.starts_with("accessibility: ")) << server.error().message;
    }
}

// A session bus that accepts the connection and never says a word (a hung daemon): the start
// gives up instead of holding the user-interface thread for GDBus's default 25 s. The bound
// below only tells a hang from an answer.
TEST(AccessibilityStart, GivesUpOnASessionBusThatNeverAnswers) {
    testutil::TempDir dir;
    bus_test::SilentBus silent(dir);
    ASSERT_FALSE(silent.address().empty());
    testutil::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", silent.address());
    auto started = std::async(std::launch::async, [] {
        auto server = Start();
        return server ? std::string("started") : server.error().message;
    });
    ASSERT_EQ(started.wait_for(std::chrono::seconds(15)), std::future_status::ready) << "the start hung";
    std::string message = started.get();
    EXPECT_NE(message.find("session bus: "), std::string::npos) << message;
}

TEST(AccessibilityStart, FailsOnASessionBusWithoutTheAccessibilityBus) {
    testutil::TempDir dir;
    Daemon session(dir, "session");
    ASSERT_FALSE(session.address().empty());
    testutil::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", session.address());
    auto server = Start();
    ASSERT_FALSE(server.has_value());
    EXPECT_NE(server.error().message.find("asking the session bus for the accessibility bus"), std::string::npos)
        << server.error().message;
}

// The accessibility bus is there but no registry answers on it: the objects registered for the
// start are withdrawn, the bus thread ends, and the error names the step.
TEST(AccessibilityStart, FailsWhenNoRegistryAnswersOnTheAccessibilityBus) {
    testutil::TempDir dir;
    Daemon session(dir, "session"), a11y(dir, "a11y");
    ASSERT_FALSE(session.address().empty());
    ASSERT_FALSE(a11y.address().empty());
    BusService service(session.address(), a11y.address());
    testutil::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", session.address());
    auto server = Start();
    ASSERT_FALSE(server.has_value());
    EXPECT_NE(server.error().message.find("joining the accessibility desktop"), std::string::npos)
        << server.error().message;
}

}  // namespace
