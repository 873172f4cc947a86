// The real client built with ZTNA_AUTOMATION, driven from outside with ztna-drive as the
// end-to-end tests of the screens do: on a private Xvfb, as a throwaway user (see
// client_on_display.h). ZTNA_DRIVE_EXECUTABLE names ztna-drive.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "driven_client.h"

namespace {

using namespace uitest;
using namespace std::chrono_literals;

const std::string kGroupSelectionInfo =
    "Select desired group(s) to prepopulate available endpoints.\nThis may be changed at any time in the options menu.";

// The client's listening Unix sockets, from its open descriptors and /proc/net/unix.
// Listening Unix sockets of the process other than the one-client-per-user socket, which every
// client serves (its file is named ztna.sock in the user's application folder).
int listeningSockets(pid_t pid) {
    std::vector<std::string> inodes;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        const std::string target = fs::read_symlink(entry.path(), ignored).string();
        if (target.starts_with("socket:[")) inodes.push_back(target.substr(8, target.size() - 9));
    }
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // Num RefCount Protocol Flags Type St Inode Path
    int listening = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode;
        std::string path;
        fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path;
        const bool accepts = std::stoul(flags, nullptr, 16) & 0x10000;
        const bool instance = path.ends_with("/ztna.sock") && path.find("/.config/") != std::string::npos;
        if (accepts && !instance && std::find(inodes.begin(), inodes.end(), inode) != inodes.end()) ++listening;
    }
    return listening;
}

TEST_F(DrivenClient, ListsTheStartupScreenFailsOnWhatIsNotShownAndClosesTheMainWindow) {
    startDriven();
    ASSERT_TRUE(socketServed()) << output();
    struct stat st {};
    ASSERT_EQ(lstat(socket_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, uid_);
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir_), fs::directory_iterator()),
              std::vector<fs::path>{socket_});  // nothing staged is left behind

    // Whatever is drawn first belongs to the main window and has its place.
    Answer listed;
    ASSERT_TRUE(testutil::WaitFor([&] {
        listed = drive({socket_, "widgets"});
        return listed.status == 0 && !listed.body.value("widgets", json::array()).empty();
    })) << listed.body.dump()
        << output();
    EXPECT_EQ(listed.body["ok"], true);
    for (const auto& widget : listed.body["widgets"]) {
        EXPECT_EQ(widget["window"], "Orvane ZTNA") << widget.dump();
        ASSERT_EQ(widget["rect"].size(), 4u) << widget.dump();
    }
    // The services of this build are closed ports: the start-up ends on the first-use panel
    // under the stages' error dialogs.
    ASSERT_TRUE(waitForWidget("button", "Continue")) << output();
    EXPECT_EQ(drive({socket_, "wait", "OK", "5"}).status, 0);

    for (const auto& args : std::vector<std::vector<std::string>>{
             {"tap", "Nothing shows this"},
             {"tap", "icon:back-arrow"},
             {"wait", "Nothing shows this", "0"},
             {"close", "No such window"},
             {"key", "Hyper+Q"},
             {"type", "text"},  // no entry has the keyboard
             {"no-such-verb"},
         }) {
        std::vector<std::string> request = {socket_};
        request.insert(request.end(), args.begin(), args.end());
        const Answer failed = drive(request);
        EXPECT_EQ(failed.status, 1) << args[0] << " " << failed.body.dump();
        EXPECT_EQ(failed.body["ok"], false) << args[0] << " " << failed.body.dump();
        EXPECT_TRUE(failed.body["error"].is_string()) << failed.body.dump();
    }

    // One at a time, in the order the stages raised them; each report leads with a plain sentence.
    EXPECT_EQ(dismissDialogs(),
              (std::vector<std::string>{"The client could not check for updates\nerror fetching latest client info",
                                        "The group selection could not be read\nprovided  empty key string",
                                        kGroupSelectionInfo}));
    ASSERT_TRUE(tapReachable("Continue")) << drive({socket_, "widgets"}).body.dump();

    // A tap reaches the real window: the main screen's first group opens and shows more.
    ASSERT_TRUE(testutil::WaitFor([&] {
        listed = drive({socket_, "widgets"});
        for (const auto& widget : listed.body.value("widgets", json::array())) {
            if (widget["kind"] == "tree-arrow") return true;
        }
        return false;
    })) << listed.body.dump();
    std::string group;
    for (const auto& widget : listed.body["widgets"]) {
        if (group.empty() && widget["kind"] == "tree-arrow") group = widget["text"];
    }
    EXPECT_EQ(drive({socket_, "tap", group, "0"}).status, 0) << group;
    EXPECT_TRUE(testutil::WaitFor([&] {
        return drive({socket_, "widgets"}).body["widgets"].size() > listed.body["widgets"].size();
    })) << group;

    const Answer closed = drive({socket_, "close", "Orvane ZTNA"});
    EXPECT_EQ(closed.status, 0) << closed.body.dump();
    EXPECT_EQ(exitStatus(client_, 20s), std::optional<int>(0)) << output();
    client_ = -1;
    EXPECT_TRUE(socketGone());
    EXPECT_EQ(drive({socket_, "widgets"}).status, 1);  // nobody answers any more
}

// The user's application folder is the user's alone; and on a full disk a start whose settings
// file needs rewriting goes on and shows why it could not write it, instead of ending with the
// error on standard error only.
// A loopback service that greets every connection with an SSH identification line.
class SshGreeter {
public:
    SshGreeter() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (int client; (client = accept(fd_, nullptr, nullptr)) >= 0;) {
                const std::string line = "SSH-2.0-DrivenSSH_1.0\r\n";
                (void)!write(client, line.data(), line.size());
                close(client);
            }
        });
    }
    ~SshGreeter() {
        shutdown(fd_, SHUT_RDWR);  // ends the accept
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// The information dialog's Test, through the real client: the tunnel program (the fake, copied
// where the user can run it) started for the test reaches the greeter, and the sentence shows.
TEST_F(DrivenClient, TheInformationDialogsTestSaysTheServiceAnswered) {
    SshGreeter greeter;
    const fs::path bin = base_ / "bin";
    fs::create_directories(bin);
    fs::copy_file(FAKE_CLOUDFLARED, bin / "fake_cloudflared");
    fs::permissions(bin, fs::perms(0755));
    fs::permissions(bin / "fake_cloudflared", fs::perms(0755));
    const fs::path config = home_ / ".config" / "orvanezt";
    fs::create_directories(config);
    testutil::WriteFile(config / "config.yaml",
                        "cloudflared:\n  binary: " + (bin / "fake_cloudflared").string() +
                            "\n  no_update: true\nconnectionlist: " + (config / "connections.json").string() +
                            "\nugs:\n  show_on_startup: false\n");
    testutil::WriteFile(config / "connections.json",
                        R"({"7d3c1a5e-3b7d-4c1e-9a2f-0d4b8e6c1a11": {"name": "Shell box", "apptype": "ssh",)"
                        R"( "ztnaurl": "shell.example", "find_available_address": true}})");
    for (const auto& entry : fs::recursive_directory_iterator(home_ / ".config")) {
        ASSERT_EQ(lchown(entry.path().c_str(), uid_, gid_), 0);
    }
    ASSERT_EQ(lchown((home_ / ".config").c_str(), uid_, gid_), 0);

    startDriven({"FAKE_TUNNEL_TARGET=" + greeter.Address()});
    ASSERT_TRUE(socketServed()) << output();
    ASSERT_TRUE(waitForWidget("button", "OK")) << widgets().dump() << output();
    dismissDialogs();  // the update check failed: no service on loopback
    ASSERT_EQ(drive({socket_, "tap", "All Destinations"}).status, 0) << widgets().dump();
    // Only its row: then its information button is the one shown.
    ASSERT_TRUE(waitForWidget("entry-placeholder", "Search Connections...")) << widgets().dump();
    ASSERT_EQ(drive({socket_, "set", "entry:0", "Shell box"}).status, 0) << widgets().dump();
    ASSERT_TRUE(waitForWidget("label", "Shell box")) << widgets().dump() << output();
    ASSERT_TRUE(testutil::WaitFor([&] { return drive({socket_, "tap", "icon:information", "0"}).status == 0; }));
    ASSERT_TRUE(waitForWidget("label", "Not tested yet")) << widgets().dump();
    ASSERT_EQ(drive({socket_, "tap", "Test"}).status, 0);
    EXPECT_TRUE(testutil::WaitFor(
        [&] {
            for (const auto& widget : widgets()) {
                const std::string text = widget.value("text", "");
                if (text.starts_with("SSH server answered in ") && text.ends_with(" ms (SSH-2.0-DrivenSSH_1.0)"))
                    return true;
            }
            return false;
        },
        30s))
        << widgets().dump() << output();
}

TEST_F(DrivenClient, AFullDiskShowsTheSettingsErrorInTheWindow) {
    startDriven();
    ASSERT_TRUE(socketServed()) << output();
    ASSERT_TRUE(waitForWidget("button", "Continue")) << output();
    ASSERT_EQ(drive({socket_, "close", "Orvane ZTNA"}).status, 0);
    ASSERT_EQ(exitStatus(client_, 20s), std::optional<int>(0)) << output();
    client_ = -1;
    const fs::path settings = configFile();
    ASSERT_FALSE(settings.empty());
    EXPECT_EQ(testutil::ModeOf(settings.parent_path()), 0700u);
    // Above it, the folders made take their parent's mode as before.
    EXPECT_EQ(testutil::ModeOf(settings.parent_path().parent_path()), testutil::ModeOf(home_));

    // Edited by hand since: the start rewrites it, and no byte can be written.
    testutil::WriteFile(settings, "loglevel: info\n");
    fileSizeLimit_ = 0;
    startDriven();
    ASSERT_TRUE(socketServed()) << output();
    ASSERT_TRUE(waitForWidget("button", "Continue")) << output();
    const std::string expected = "error saving defaults to config file: error writing config file: write " +
                                 settings.string() + ": file too large";
    EXPECT_TRUE(waitForWidget("label", expected)) << widgets().dump() << output();
    EXPECT_EQ(testutil::ReadFile(settings), "loglevel: info\n");
}

TEST_F(DrivenClient, SigtermEndsTheDrivenClientCleanly) {
    startDriven();
    ASSERT_TRUE(socketServed()) << output();
    ASSERT_NE(findWindow("Orvane ZTNA"), 0u) << output();
    kill(client_, SIGTERM);
    EXPECT_EQ(exitStatus(client_, 20s), std::optional<int>(0)) << output();
    client_ = -1;
    EXPECT_TRUE(socketGone());
}

TEST_F(DrivenClient, WithoutTheVariableNothingListens) {
    startClient();
    ASSERT_NE(findWindow("Orvane ZTNA"), 0u) << output();
    EXPECT_EQ(listeningSockets(client_), 0);
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(DrivenClient, WhatIsAlreadyAtThePathIsNeitherFollowedNorReplaced) {
    const fs::path elsewhere = base_ / "elsewhere";
    testutil::WriteFile(elsewhere, "keep");
    struct Case {
        const char* name;
        std::function<void()> make;
        std::function<bool()> intact;
    };
    const std::vector<Case> cases = {
        {"a file", [&] { testutil::WriteFile(socket_, "mine"); },
         [&] { return fs::is_regular_file(fs::symlink_status(socket_)) && testutil::ReadFile(socket_) == "mine"; }},
        {"a link", [&] { fs::create_symlink(elsewhere, socket_); },
         [&] { return fs::is_symlink(fs::symlink_status(socket_)) && testutil::ReadFile(elsewhere) == "keep"; }},
    };
    for (const auto& c : cases) {
        std::error_code ignored;
        fs::remove(socket_, ignored);
        c.make();
        ASSERT_EQ(lchown(socket_.c_str(), uid_, gid_), 0);  // the user's own: refused for what it is
        startDriven();
        ASSERT_NE(findWindow("Orvane ZTNA"), 0u) << c.name << output();
        ASSERT_TRUE(testutil::WaitFor([&] { return output().find("not a socket of this user") != std::string::npos; }))
            << c.name << output();
        EXPECT_EQ(listeningSockets(client_), 0) << c.name;
        kill(client_, SIGTERM);
        EXPECT_EQ(exitStatus(client_, 20s), std::optional<int>(0)) << c.name << output();
        client_ = -1;
        EXPECT_TRUE(c.intact()) << c.name;
    }
}

TEST_F(DrivenClient, ADeadSocketLeftBehindIsReplaced) {
    // A client that was killed leaves its socket: the next one serves in its place.
    startDriven();
    ASSERT_TRUE(socketServed()) << output();
    kill(client_, SIGKILL);
    waitpid(client_, nullptr, 0);
    client_ = -1;
    ASSERT_FALSE(socketGone());
    startDriven();
    ASSERT_TRUE(testutil::WaitFor([&] { return drive({socket_, "widgets"}).status == 0; })) << output();
    EXPECT_EQ(drive({socket_, "close", "Orvane ZTNA"}).status, 0);
    EXPECT_EQ(exitStatus(client_, 20s), std::optional<int>(0)) << output();
    client_ = -1;
}

}  // namespace
