// The driver's naming of widgets and its tap, type, set and key verbs, which the automation
// server of the real client runs too, on a headless window.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/testutil.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"

namespace toolkit {
namespace {

// Every button and the shortcut append their own word to taps_, so a test can tell which of two
// widgets with the same label was reached, and that nothing else was.
class DriverVerbs : public ::testing::Test {
protected:
    void SetUp() override {
        first_ = NewEntry();
        second_ = NewEntry();
        // Text that is already there lets the tests tell typing, which adds to it, from setting,
        // which replaces it.
        second_->SetText("old text");
        auto goTop = NewButton("Go", [this] { taps_.push_back("go top"); });
        auto goBottom = NewButton("Go", [this] { taps_.push_back("go bottom"); });
        auto add = NewButtonWithIcon("", Icon::Add, [this] { taps_.push_back("add"); });
        // The order here fixes the indexes used below: the upper "Go" is 0 and the lower 1; first_
        // is entry:0 and second_, inside the nested row, is entry:1.
        driver_.SetContent(NewVBox({goTop, first_, NewHBox({add, second_}), goBottom}));
        driver_.Window()->AddShortcut({'K', ModControl}, [this] { taps_.push_back("ctrl+k"); });
        driver_.Frame(2);
    }

    testing::Driver driver_;
    std::shared_ptr<Entry> first_, second_;
    std::vector<std::string> taps_;
};

TEST_F(DriverVerbs, NamesPickWidgetsTopToBottom) {
    struct Case {
        std::string query;
        int index;
        std::vector<std::string> taps;
    };
    // The index counts from 0 among the matches only. An empty taps list means the call must
    // return false and run no action.
    const std::vector<Case> cases = {
        {"Go", 0, {"go top"}},    {"Go", 1, {"go bottom"}}, {"Go", 2, {}},  // only two are shown
        {"icon:add", 0, {"add"}}, {"icon:search", 0, {}},   {"Nothing shows this", 0, {}},
    };
    for (const auto& c : cases) {
        // Cleared for each row, so that the comparison sees this row's tap alone.
        taps_.clear();
        EXPECT_EQ(driver_.TapMatching(c.query, c.index), !c.taps.empty()) << c.query << " " << c.index;
        EXPECT_EQ(taps_, c.taps) << c.query << " " << c.index;
    }
}

TEST_F(DriverVerbs, EntriesAreNamedByTheirPlaceAndTypedIntoOnceTapped) {
    // The tap gives the entry the keyboard; Type names no target and goes to whichever entry has
    // it. The "!" lands after the existing text.
    ASSERT_TRUE(driver_.TapMatching("entry:1"));
    driver_.Type("!");
    EXPECT_EQ(second_->Text(), "old text!");
    EXPECT_EQ(first_->Text(), "");
    // With two entries shown, 2 is past the end and x is no number; both are refused rather than
    // falling back to some entry.
    EXPECT_FALSE(driver_.TapMatching("entry:2"));
    EXPECT_FALSE(driver_.TapMatching("entry:x"));

    // Set replaces the whole text, also with nothing.
    EXPECT_TRUE(driver_.SetEntry(1, "new"));
    EXPECT_EQ(second_->Text(), "new");
    EXPECT_TRUE(driver_.SetEntry(0, "first"));
    EXPECT_EQ(first_->Text(), "first");
    // Setting one entry must leave the other as it was.
    EXPECT_EQ(second_->Text(), "new");
    EXPECT_TRUE(driver_.SetEntry(1, ""));
    EXPECT_EQ(second_->Text(), "");
    EXPECT_FALSE(driver_.SetEntry(2, "none"));
}

TEST_F(DriverVerbs, KeysByName) {
    struct Case {
        std::string name;
        int key, modifiers;
    };
    // Letters come back as capitals whichever way they are typed: "Ctrl+k" gives 'K'. Several
    // modifiers are combined into one value with |.
    const std::vector<Case> known = {{"Enter", 257, ModNone},     {"Escape", 256, ModNone},
                                     {"Tab", 258, ModNone},       {"Up", 265, ModNone},
                                     {"Down", 264, ModNone},      {"Ctrl+F", 'F', ModControl},
                                     {"Ctrl+k", 'K', ModControl}, {"Ctrl+Shift+Tab", 258, ModControl | ModShift}};
    for (const auto& c : known) {
        EXPECT_EQ(testing::Driver::KeyByName(c.name), (std::pair{c.key, c.modifiers})) << c.name;
    }
    // Near misses: no name, a modifier without a key, and a known name with one letter too many.
    // The whole name has to match.
    for (std::string unknown : {"", "Ctrl+", "Enterr", "F13", "Ctrl+?"}) {
        EXPECT_FALSE(testing::Driver::KeyByName(unknown)) << unknown;
    }

    // The whole way from a name to its effect: the key found is the one SetUp registered a
    // shortcut for.
    EXPECT_TRUE(driver_.PressKeyNamed("Ctrl+K"));
    EXPECT_EQ(taps_, std::vector<std::string>{"ctrl+k"});
    EXPECT_FALSE(driver_.PressKeyNamed("Hyper+K"));
}

#ifdef ZTNA_AUTOMATION
// Sends one request to the automation socket and reads the whole answer.
std::string Ask(const std::string& socketPath, const std::string& request) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, and the copy below stops one byte short, so the path always ends in a null byte; a
    // longer path would be cut.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    // A failed connection gives an empty answer, which the caller's JSON parse then rejects.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    const std::string line = request + "\n";
    (void)!::write(fd, line.data(), line.size());
    std::string answer;
    char buffer[4096];
    // One read may return only part of the answer, so reading goes on until the server closes the
    // connection.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return answer;
}

// A tunnel echoes request bytes that are not UTF-8; listing the widgets that show them ended the
// process (the encoder threw). The answer carries U+FFFD in their place, as the window draws them.
TEST(AutomationTest, WidgetTextsThatAreNotUtf8AreListedWithReplacementCharacters) {
    testutil::TempDir dir;
    const std::string socketPath = (dir.path() / "drive.sock").string();
    // Set before StartAutomation, so that the server finds the path when it starts.
    testutil::ScopedEnv variable("ZTNA_AUTOMATION_SOCKET", socketPath);
    testing::Driver driver;
    // None of these three bytes can begin a UTF-8 character, so each becomes a replacement
    // character of its own: three are expected below.
    driver.SetContent(NewVBox({NewLabel("GET / HTTP/1.1 \xff\xfe\x80 end")}));
    driver.Frame(2);
    StartAutomation(driver.App());
    ASSERT_TRUE(testutil::WaitFor([&] { return std::filesystem::exists(socketPath); }));

    // Ask blocks until the answer is there, and the answer needs frames from this thread; called
    // directly, it would wait forever.
    auto answer = std::async(std::launch::async, [&] { return Ask(socketPath, R"(["widgets"])"); });
    // The server hands the verb to this (the interface) thread: frames run it.
    while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) driver.Frame();
    // With false as the last argument a malformed answer gives a discarded value instead of an
    // exception, and the next line reports it.
    const auto parsed = nlohmann::json::parse(answer.get(), nullptr, false);
    ASSERT_FALSE(parsed.is_discarded());
    EXPECT_EQ(parsed["ok"], true);
    bool found = false;
    for (const auto& widget : parsed["widgets"])
        found = found || widget["text"] == "GET / HTTP/1.1 \ufffd\ufffd\ufffd end";
    EXPECT_TRUE(found) << parsed.dump();
    // Stopped while the driver, whose App the server was given, still exists.
    detail::StopAutomation();
}
#endif

}  // namespace
}  // namespace toolkit
