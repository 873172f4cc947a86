/*
 * These tests change a connection list through AppendNew, EditExisting and RemoveExisting and
 * check both the list and the destinations in it. Destinations are shared pointers, so a test
 * keeps its own handle and can still inspect a record after the list has edited or dropped it.
 * Identifiers are made by AppendNew and looked up again through the host name. The removal tests
 * run real child processes and read the captured log to tell a kill from a tunnel that had already
 * ended or never started.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "connections/connection.h"
#include "connections/process.h"
#include "support/testutil.h"

namespace connections {
namespace {

// Only the name and host name are set; a test adds whatever else it needs through the returned
// pointer, before or after the append.
ConnectionPtr destination(std::string name, std::string url) {
    auto c = std::make_shared<Connection>();
    c->Name = std::move(name);
    c->ZTNAUrl = std::move(url);
    return c;
}

// A loopback port that was free a moment ago.
int freeLoopbackPort() {
    // The zeroed address leaves the port at 0, which makes the kernel choose a free one;
    // getsockname then reads it back. The socket is closed before returning so that the tunnel can
    // bind the port itself. A result of 0 means that bind or getsockname failed.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The identifier of the only destination with this host name.
std::string idOf(const ConnectionList& list, const std::string& url) {
    // Gives the first match in map order, or an empty string if there is none, so it identifies a
    // record only while host names are unique.
    for (const auto& [id, c] : list.Connections)
        if (c->ZTNAUrl == url) return id;
    return "";
}

TEST(AppendNew, StoresUnderAFreshVersion4IdentifierWithFreshOutput) {
    ConnectionList list;
    auto c = destination("n", "a-rdp.orvane.example");
    // Output is put in before the append, otherwise the emptiness check at the end would prove
    // nothing. Holding the old log object also keeps it alive, so the new one cannot reuse its
    // address and look equal.
    c->TerminalLogs->UpdateAll("old output");
    auto oldLogs = c->TerminalLogs;
    ASSERT_TRUE(list.AppendNew(c));
    ASSERT_TRUE(list.AppendNew(destination("m", "b-rdp.orvane.example")));
    ASSERT_EQ(list.Connections.size(), 2u);
    // The third group must begin with the version digit 4 and the fourth with 8, 9, a or b, the
    // variant bits of a random UUID.
    const std::regex uuid4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    for (const auto& [id, stored] : list.Connections) EXPECT_TRUE(std::regex_match(id, uuid4)) << id;
    auto& stored = list.Connections.at(idOf(list, "a-rdp.orvane.example"));
    EXPECT_EQ(stored, c);  // the list keeps the handed-over destination
    EXPECT_NE(stored->TerminalLogs, oldLogs);
    EXPECT_TRUE(stored->TerminalLogs->Text().empty());
}

TEST(AppendNew, RefusesAHostNameAlreadyInTheListIncludingPresets) {
    ConnectionList list;
    auto preset = destination("preset", "erp-p10-sap.orvane.example");
    // Marks the stored entry as a preset; the refusal below shows that such entries count in the
    // duplicate test too.
    preset->Temp = true;
    ASSERT_TRUE(list.AppendNew(preset));
    auto duplicate = list.AppendNew(destination("mine", "erp-p10-sap.orvane.example"));
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().message, "duplicate ZTNAUrl found: erp-p10-sap.orvane.example");
    // A refused destination leaves nothing behind: the size stays at 1.
    EXPECT_EQ(list.Connections.size(), 1u);
    // Host names are compared byte for byte.
    EXPECT_TRUE(list.AppendNew(destination("mine", "ERP-P10-sap.orvane.example")));
    EXPECT_EQ(list.Connections.size(), 2u);
}

TEST(EditExisting, CopiesTheEditableFieldsAndKeepsTheRest) {
    ConnectionList list;
    auto c = destination("old", "old-rdp.orvane.example");
    // The flags and login data get values that differ from those in the edit record below, so a
    // field copied by mistake is noticed.
    c->AppType = "rdp";
    c->Hidden = true;
    c->OnStartup = true;
    c->Temp = true;
    c->UGS = true;
    c->RDP = {"ru", "rp"};
    c->SSH = {"su"};
    c->Bastion = {"bu", "bp", "bd"};
    c->SapGui = {"00", "32", "p:CN=KEEP"};
    c->IP = "127.0.0.1";
    c->Port = "2000";
    c->ConnectionStatus = StatusConnected;
    ASSERT_TRUE(list.AppendNew(c));
    ASSERT_TRUE(list.AppendNew(destination("other", "other-rdp.orvane.example")));
    // Looked up before the edit, because afterwards two entries share the host name
    // other-rdp.orvane.example and the lookup would be ambiguous.
    const std::string id = idOf(list, "old-rdp.orvane.example");
    auto logs = c->TerminalLogs;

    Connection record;
    record.Name = "new";
    record.AppType = "sapgui";
    record.ManualIP = "127.0.0.3";
    record.ManualPort = "3210";
    record.ZTNAUrl = "other-rdp.orvane.example";  // no duplicate test on edit
    record.FindAvailableAddress = true;
    // Two of the three values are taken over, 10 and 33; the SNC name stays p:CN=KEEP.
    record.SapGui = {"10", "33", "p:CN=IGNORED"};
    record.Tags = {"T"};
    record.Hidden = false;
    record.OnStartup = false;
    record.RDP = {"x", "y"};
    list.EditExisting(id, record);

    // The edit changes the stored object in place instead of replacing it, so whoever shares the
    // destination, such as a running tunnel's watchdog, sees the new values.
    ASSERT_EQ(list.Connections.at(id), c);
    EXPECT_EQ(c->Name, "new");
    EXPECT_EQ(c->AppType.value, "sapgui");
    EXPECT_EQ(c->ManualIP, "127.0.0.3");
    EXPECT_EQ(c->ManualPort, "3210");
    EXPECT_EQ(c->ZTNAUrl, "other-rdp.orvane.example");
    EXPECT_TRUE(c->FindAvailableAddress);
    EXPECT_FALSE(c->Temp);  // an edited preset or group destination becomes an ordinary one
    EXPECT_FALSE(c->UGS);
    EXPECT_EQ(c->SapGui.SystemID, "10");
    EXPECT_EQ(c->SapGui.PortPrefix, "33");
    EXPECT_EQ(c->Tags, std::vector<std::string>{"T"});
    EXPECT_EQ(c->SapGui.SNCName, "p:CN=KEEP");
    EXPECT_TRUE(c->Hidden);
    EXPECT_TRUE(c->OnStartup);
    EXPECT_EQ(c->RDP.Password, "rp");
    EXPECT_EQ(c->SSH.Username, "su");
    EXPECT_EQ(c->Bastion.Destinations, "bd");
    EXPECT_EQ(c->IP, "127.0.0.1");
    EXPECT_EQ(c->Port, "2000");
    EXPECT_EQ(c->GetStatus(), StatusConnected);
    EXPECT_EQ(c->TerminalLogs, logs);

    // An unknown identifier is ignored and does not create an entry.
    list.EditExisting("no-such-id", record);
    EXPECT_EQ(list.Connections.size(), 2u);
}

TEST(RemoveExisting, KillsAndReapsTheTunnelProcessThenRemoves) {
    testutil::LogCapture log;
    ConnectionList list;
    auto c = destination("Jump \"A\"", "jump-rdp.orvane.example");
    ASSERT_TRUE(list.AppendNew(c));
    // Sleeps longer than the 10 seconds waited below, so an end within that time comes from the
    // kill and not from the program finishing.
    auto process = StartProcess("/bin/sleep", {"30"}, -1);
    ASSERT_TRUE(process) << process.error().message;
    c->Cmd = *process;
    const std::string id = idOf(list, "jump-rdp.orvane.example");

    list.RemoveExisting(id, log.logger());
    EXPECT_TRUE(list.Connections.empty());
    // The test's own handle outlives the list entry, which lets it wait for the process and read
    // the exit status after the removal.
    ASSERT_TRUE((*process)->Wait(std::chrono::seconds(10)));
    auto status = (*process)->WaitStatus();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    // The quotes inside the name appear in the message unescaped.
    EXPECT_EQ(log.WithMessage("closed \"Jump \"A\"\" in  prepration for connection removal").size(), 1u);
    EXPECT_TRUE(log.WithMessage("error killing process").empty());
}

// The whole path: a tunnel started by StartCmd is killed by the removal, and its watchdog,
// which still shares the destination, sets the status back to 0 when the output ends.
TEST(RemoveExisting, ConnectedTunnelEndsAndStatusReturnsToStopped) {
    testutil::LogCapture log;
    ConnectionList list;
    auto c = destination("Tunnel", "tunnel-rdp.orvane.example");
    c->AppType = "rdp";
    c->ManualIP = "127.0.0.1";
    c->ManualPort = std::to_string(freeLoopbackPort());
    ASSERT_TRUE(list.AppendNew(c));
    auto started = c->StartCmd(FAKE_CLOUDFLARED, log.logger());
    ASSERT_TRUE(started) << started.error().message;
    // Removal has to meet a connected tunnel; without this wait the status could still be on its
    // way up when the kill arrives.
    ASSERT_TRUE(testutil::WaitFor([&] { return c->GetStatus() == StatusConnected; }));
    // Taken before the removal, so the later wait does not depend on what the destination's Cmd
    // holds by then.
    auto process = c->Cmd;

    list.RemoveExisting(idOf(list, "tunnel-rdp.orvane.example"), log.logger());
    EXPECT_TRUE(list.Connections.empty());
    EXPECT_TRUE(process->Wait(std::chrono::seconds(10)));
    // Polled because the watchdog sets the status on its own time, after the output ends, and not
    // within RemoveExisting.
    EXPECT_TRUE(testutil::WaitFor([&] { return c->GetStatus() == StatusStopped; }));
    EXPECT_EQ(log.WithMessage("closed \"Tunnel\" in  prepration for connection removal").size(), 1u);
}

// Ended tunnels are reaped, so the kill of one that already ended fails with "process already
// finished": that is no failure of the removal and must not be logged as an error.
TEST(RemoveExisting, EndedProcessIsRemovedWithoutAnErrorEvent) {
    testutil::LogCapture log;
    ConnectionList list;
    auto c = destination("done", "done-rdp.orvane.example");
    ASSERT_TRUE(list.AppendNew(c));
    auto process = StartProcess("/bin/true", {}, -1);
    ASSERT_TRUE(process);
    // The process must have ended before the removal starts, or the kill might still hit a live
    // one and the case would go untested.
    ASSERT_TRUE((*process)->Wait(std::chrono::seconds(10)));
    c->Cmd = *process;

    list.RemoveExisting(idOf(list, "done-rdp.orvane.example"), log.logger());
    EXPECT_TRUE(list.Connections.empty());
    EXPECT_TRUE(log.WithMessage("error killing process").empty());
    // The closing line is logged all the same, although there was nothing left to kill.
    EXPECT_EQ(log.WithMessage("closed \"done\" in  prepration for connection removal").size(), 1u);
}

TEST(RemoveExisting, WithoutProcessOrUnknownIdentifier) {
    testutil::LogCapture log;
    ConnectionList list;
    ASSERT_TRUE(list.AppendNew(destination("idle", "idle-rdp.orvane.example")));
    // Must neither fail nor touch the other entry.
    list.RemoveExisting("no-such-id", log.logger());
    EXPECT_EQ(list.Connections.size(), 1u);
    list.RemoveExisting(idOf(list, "idle-rdp.orvane.example"), log.logger());
    EXPECT_TRUE(list.Connections.empty());
    // Nothing to close: no "closed" line for a destination that never started.
    for (const auto& line : log.Lines()) EXPECT_EQ(line.find("prepration"), std::string::npos) << line;
}

}  // namespace
}  // namespace connections
