// The server as a client on the accessibility bus sees it, on a session bus of the test's own
// that starts the system's accessibility bus and registry on demand. The test's thread is the
// user-interface thread: it runs the queue the server hands its work to.
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "bus_daemon.h"
#include "desktop_bus/atspi.h"
#include "support/testutil.h"

namespace db = desktop_bus;

namespace {

struct UiQueue {
    std::mutex mu;
    std::deque<std::function<void()>> tasks;

    void Post(std::function<void()> fn) {
        std::lock_guard lock(mu);
        tasks.push_back(std::move(fn));
    }
    size_t Size() {
        std::lock_guard lock(mu);
        return tasks.size();
    }
    void RunAll() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(mu);
                if (tasks.empty()) return;
                fn = std::move(tasks.front());
                tasks.pop_front();
            }
            fn();
        }
    }
};

// The application (0) with a button (1); node 7 has vanished. Records every read and whether
// one came from another thread than the one that made it.
struct RecordingTree : db::Tree {
    std::thread::id ui = std::this_thread::get_id();
    std::atomic<int> reads{0};
    std::atomic<bool> offThread{false};

    void Touch() {
        ++reads;
        if (std::this_thread::get_id() != ui) offThread = true;
    }
    std::optional<db::Node> Get(db::NodeId id) override {
        Touch();
        db::Node n;
        n.Id = id;
        if (id == db::kApplication) {
            n.Role = static_cast<uint32_t>(db::Role::Application);
            n.ChildCount = 1;
            return n;
        }
        if (id != 1) return std::nullopt;
        n.Role = static_cast<uint32_t>(db::Role::PushButton);
        n.Name = "Start";
        n.Actions = {"click"};
        return n;
    }
    std::optional<db::NodeId> ChildAt(db::NodeId parent, int index) override {
        Touch();
        if (parent == db::kApplication && index == 0) return db::NodeId{1};
        return std::nullopt;
    }
    int IndexInParent(db::NodeId id) override {
        Touch();
        return id == 1 ? 0 : -1;
    }
    std::optional<db::NodeId> At(int, int) override {
        Touch();
        return std::nullopt;
    }
    bool DoAction(db::NodeId, int) override {
        Touch();
        return true;
    }
    bool SetText(db::NodeId, const std::string&) override {
        Touch();
        return false;
    }
    bool GrabFocus(db::NodeId) override {
        Touch();
        return false;
    }
    bool SelectChild(db::NodeId, int) override {
        Touch();
        return false;
    }
    std::vector<int> SelectedChildren(db::NodeId) override {
        Touch();
        return {};
    }
};

struct Reply {
    GVariant* value = nullptr;  // owned
    std::string error;          // the D-Bus error name, empty on success
    std::string message;

    Reply() = default;
    Reply(Reply&& other) noexcept
        : value(std::exchange(other.value, nullptr)),
          error(std::move(other.error)),
          message(std::move(other.message)) {}
    ~Reply() {
        if (value != nullptr) g_variant_unref(value);
    }
};

class ServerTest : public testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/libexec/at-spi-bus-launcher")) GTEST_SKIP() << "no accessibility bus here";
        session_ = std::make_unique<bus_test::Daemon>(dir_, "session", bus_test::Daemon::System);
        ASSERT_FALSE(session_->address().empty());
        sessionEnv_ = std::make_unique<testutil::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", session_->address());
        auto started = db::StartAccessibility(
            tree_, [this](std::function<void()> fn) { ui_.Post(std::move(fn)); }, "server-test");
        ASSERT_TRUE(started.has_value()) << started.error().message;
        server_ = std::move(*started);

        GDBusConnection* session = g_dbus_connection_new_for_address_sync(
            session_->address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        ASSERT_NE(session, nullptr);
        GVariant* address =
            g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        ASSERT_NE(address, nullptr);
        const char* text = nullptr;
        g_variant_get(address, "(&s)", &text);
        client_ = g_dbus_connection_new_for_address_sync(
            text,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_variant_unref(address);
        g_dbus_connection_close_sync(session, nullptr, nullptr);
        g_object_unref(session);
        ASSERT_NE(client_, nullptr);
    }
    void TearDown() override {
        server_.reset();
        ui_.RunAll();
        if (client_ != nullptr) {
            g_dbus_connection_close_sync(client_, nullptr, nullptr);
            g_object_unref(client_);
        }
    }

    // Starts a call on a thread of its own.
    std::future<Reply> Send(const std::string& path, const char* iface, const char* method, GVariant* params) {
        if (params != nullptr) g_variant_ref_sink(params);
        return std::async(std::launch::async, [this, bus = server_->BusName(), path, iface, method, params] {
            Reply r;
            GError* error = nullptr;
            r.value = g_dbus_connection_call_sync(client_, bus.c_str(), path.c_str(), iface, method, params, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
            if (params != nullptr) g_variant_unref(params);
            if (error != nullptr) {
                gchar* name = g_dbus_error_get_remote_error(error);
                r.error = name != nullptr ? name : "(local)";
                r.message = error->message;
                g_free(name);
                g_error_free(error);
            }
            return r;
        });
    }
    // A call, with this thread serving the user-interface queue meanwhile.
    Reply Call(const std::string& path, const char* iface, const char* method, GVariant* params = nullptr) {
        auto reply = Send(path, iface, method, params);
        while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) ui_.RunAll();
        return reply.get();
    }

    testutil::TempDir dir_;
    // The accessibility bus launcher would otherwise announce its bus on the test display.
    testutil::ScopedEnv noDisplay_{"DISPLAY", std::nullopt};
    // Its socket goes in the runtime directory: one of our own, not shared with other sessions.
    testutil::ScopedEnv runtimeDir_{"XDG_RUNTIME_DIR", dir_.str()};
    std::unique_ptr<bus_test::Daemon> session_;
    std::unique_ptr<testutil::ScopedEnv> sessionEnv_;
    RecordingTree tree_;
    UiQueue ui_;
    std::unique_ptr<db::AccessibilityServer> server_;
    GDBusConnection* client_ = nullptr;
};

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
const std::string kButton = "/org/a11y/atspi/accessible/1";

TEST_F(ServerTest, AnswersFromTheTreeReadOnTheUiThreadOnly) {
    Reply name = Call(kButton, kProperties, "Get", g_variant_new("(ss)", kAccessible, "Name"));
    ASSERT_EQ(name.error, "") << name.message;
    GVariant* inner = nullptr;
    g_variant_get(name.value, "(v)", &inner);
    EXPECT_STREQ(g_variant_get_string(inner, nullptr), "Start");
    g_variant_unref(inner);

    Reply all = Call(kButton, kProperties, "GetAll", g_variant_new("(s)", kAccessible));
    ASSERT_EQ(all.error, "") << all.message;
    GVariant* dict = g_variant_get_child_value(all.value, 0);
    EXPECT_EQ(g_variant_n_children(dict), 6u);  // every property of the interface
    g_variant_unref(dict);

    // The application's children: the tree's, then the announcer.
    Reply second = Call("/org/a11y/atspi/accessible/root", kAccessible, "GetChildAtIndex", g_variant_new("(i)", 1));
    ASSERT_EQ(second.error, "") << second.message;
    const char *bus = nullptr, *path = nullptr;
    g_variant_get(second.value, "((&s&o))", &bus, &path);
    EXPECT_EQ(bus, server_->BusName());
    EXPECT_STREQ(path, "/org/a11y/atspi/accessible/announcer");

    EXPECT_GT(tree_.reads.load(), 0);
    EXPECT_FALSE(tree_.offThread.load()) << "the tree was read off the user-interface thread";
}

TEST_F(ServerTest, WhatIsNotThereIsAnError) {
    struct Case {
        std::string path;
        const char* iface;
        const char* method;
        GVariant* params;
        std::string error;  // empty: any error
    } cases[] = {
        {"/org/a11y/atspi/accessible/7", kAccessible, "GetRole", nullptr, "org.freedesktop.DBus.Error.UnknownObject"},
        {"/org/a11y/atspi/accessible/7", kProperties, "Get", g_variant_new("(ss)", kAccessible, "Name"),
         "org.freedesktop.DBus.Error.UnknownObject"},
        {kButton, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1),
         "org.freedesktop.DBus.Error.UnknownInterface"},
        {kButton, "org.a11y.atspi.Action", "DoAction", g_variant_new("(i)", 5),
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {kButton, kProperties, "Set", g_variant_new("(ssv)", kAccessible, "Name", g_variant_new_string("x")), ""},
        {"/org/a11y/atspi/accessible/notanode", kAccessible, "GetRole", nullptr, ""},
        {"/org/a11y/atspi/accessible/18446744073709551616", kAccessible, "GetRole", nullptr, ""},  // 2^64
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.method);
        Reply r = Call(c.path, c.iface, c.method, c.params);
        EXPECT_NE(r.error, "");
        if (!c.error.empty()) {
            EXPECT_EQ(r.error, c.error) << r.message;
        }
    }
    // Asked for its state, a vanished object says it is defunct.
    Reply state = Call("/org/a11y/atspi/accessible/7", kAccessible, "GetState");
    ASSERT_EQ(state.error, "") << state.message;
    GVariant* words = g_variant_get_child_value(state.value, 0);
    ASSERT_EQ(g_variant_n_children(words), 2u);
    uint32_t low = 0;
    g_variant_get_child(words, 0, "u", &low);
    EXPECT_EQ(low, db::Bit(db::State::Defunct));
    g_variant_unref(words);
}

// The server stops (as the application quits) while a reader's call waits in the UI queue: the
// reader learns at once that no answer comes (the bus says so as the connection closes) instead
// of waiting for its time-out, and the queued work, run later, does not read the tree, which
// may be gone by then.
TEST_F(ServerTest, ACallPendingAtStopIsAnsweredWithoutReadingTheTree) {
    // A first call answered: whatever the registry asked on our joining is answered too.
    ASSERT_EQ(Call(kButton, kAccessible, "GetRole").error, "");
    ASSERT_EQ(ui_.Size(), 0u);
    auto reply = Send(kButton, kAccessible, "GetRole", nullptr);
    ASSERT_TRUE(testutil::WaitFor([&] { return ui_.Size() == 1; }));
    int reads = tree_.reads.load();
    server_.reset();
    ui_.RunAll();
    Reply r = reply.get();
    EXPECT_EQ(r.error, "org.freedesktop.DBus.Error.NoReply") << r.message;
    EXPECT_EQ(tree_.reads.load(), reads);
}

}  // namespace
