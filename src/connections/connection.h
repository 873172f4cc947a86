// A destination (one protected service reached through the tunnel program), its runtime
// state, and the destination list kept in "connections.json".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_set>
#include <vector>

#include "connections/failure_cause.h"
#include "connections/process.h"
#include "util/error.h"
#include "util/xlog/logger.h"

namespace config {
struct Config;
}
namespace ugs {
struct UrlGroupSelection;
}

namespace connections {

// The client application of a destination: "tcp", "rdp", "ssh", "sapgui", "saperion".
// Any other value read from a file is kept and behaves like "tcp".
struct ConnectionApplication {
    std::string value;

    ConnectionApplication() = default;
    ConnectionApplication(std::string v) : value(std::move(v)) {}
    ConnectionApplication(const char* v) : value(v) {}

    const std::string& String() const { return value; }
    bool operator==(const ConnectionApplication&) const = default;
    bool operator==(std::string_view other) const { return value == other; }
    bool operator==(const char* other) const { return value == other; }  // exact match for literals
};

// A destination's tunnel state.
//   StatusStopped   no tunnel running, or its output has ended (initial state)
//   StatusStarting  StartCmd has begun; the tunnel has not reported its listener yet
//   StatusConnected the tunnel reported its local listener
//   StatusFailed    the tunnel could not bind, or a start or stop failed
enum Status : int8_t {
    StatusStopped = 0,
    StatusStarting = 1,
    StatusConnected = 2,
    StatusFailed = 3,
};

// Shows a destination's captured output (an output window's text entry). It is given the
// whole text after every line and answers false once it has been closed; it is then dropped.
using OutputView = std::function<bool(const std::string& log)>;

// Shows a destination's captured output by appends. It is given the whole captured text with
// `whole` set when it is added and whenever the front of the text was dropped, and each later
// line with its line end otherwise, so that what it shows is always the captured text. Answers
// false once it has been closed; it is then dropped.
using OutputAppender = std::function<bool(std::string_view text, bool whole)>;

// The captured tunnel output of a destination and the views that show it. Shared between
// the user-interface thread and the output thread; every member is guarded by `Mutex`.
// Views are called with the lock held, from the thread that adds a line or registers them.
// Only the tail is kept: past kTailLines lines or kTailBytes bytes the oldest lines go, and the
// text starts with a line telling how many went ("[N earlier lines dropped]"). They go in steps
// (kTrimLines, kTrimBytes), so that a flood costs one move of the tail per step, not per line.
// Each line is also echoed to standard output, escaped, without ever waiting for it.
struct TerminalLogs {
    static constexpr size_t kTailLines = 10000;
    static constexpr size_t kTailBytes = size_t{4} << 20;
    static constexpr size_t kTrimLines = kTailLines / 10;
    static constexpr size_t kTrimBytes = kTailBytes / 4;

    mutable std::mutex Mutex;
    std::vector<OutputView> Entries;
    std::vector<OutputAppender> Appenders;
    std::string Log;
    size_t Lines = 0;      // lines of Log after the dropped-lines note
    uint64_t Dropped = 0;  // lines dropped from the front so far

    // Appends one output line (and a line end) to Log, drops the oldest lines past the tail,
    // hands the whole text to every view of Entries and the new line (or, after a drop, the
    // whole text) to every appender.
    void UpdateAll(const std::string& line);
    // Registers a view and shows it the text captured so far.
    void AddEntry(OutputView view);
    // Registers an appender and gives it the text captured so far.
    void AddAppender(OutputAppender view);
    // How many views of either kind are registered.
    size_t ViewCount() const;
    // A copy of the captured text.
    std::string Text() const;
};

// A widget of the user interface, opaque to the core.
using WidgetRef = std::shared_ptr<void>;

struct StatusWidgets {
    WidgetRef Container, StatusIcon, LoadingIcon;
};
struct InformationWidgets {
    WidgetRef Container, NameLabel, UrlLabel;
};
struct ActionWidgets {
    WidgetRef Container, InfoButton, EditButton, AppLaunchButton, ConnectButton;
};

// The row widgets of a destination in the list view, filled by the user interface.
struct ListEntryObjects {
    // Redraws the row; may be absent. Called from the output thread too: the user
    // interface hands the work over to its own thread.
    std::function<void()> RefreshObjects;
    WidgetRef Container;
    WidgetRef Object;
    struct StatusWidgets StatusWidgets;
    struct InformationWidgets InformationWidgets;
    struct ActionWidgets ActionWidgets;
    std::shared_ptr<std::mutex> Lock = std::make_shared<std::mutex>();
};

struct RDPInfo {
    std::string Username;
    std::string Password;
};
struct SSHInfo {
    std::string Username;
};
struct BastionInfo {
    std::string Username;
    std::string Password;
    std::string Destinations;
};
struct SapGuiInfo {
    std::string SystemID;
    std::string PortPrefix;
    std::string SNCName;
};

struct Connection;

// How a tunnel's run ended, as its watchdog saw it.
struct TunnelEnd {
    FailureCause Cause;       // why it ended (None when nothing went wrong)
    bool Connected = false;   // it reported its listener and did not fail to bind
    bool Stopped = false;     // the user stopped it (StopCmd, removal, exit)
    bool Superseded = false;  // a newer start of the destination runs already
};

// Told about the ends of tunnels, to notify and start them again (see reconnect.h). Ended is
// called on the output thread; Stopped on the thread that stopped or removed the destination.
class TunnelObserver {
public:
    virtual ~TunnelObserver() = default;
    virtual void Ended(const std::shared_ptr<Connection>& connection, const TunnelEnd& end) = 0;
    virtual void Stopped(Connection& connection) = 0;
};

// Told about every state change of every destination of the process, on the thread that made it
// (the output thread, the interface thread), after the destination's own refresh. AddStateListener
// returns the number RemoveStateListener takes; a listener is not called once removed.
using StateListener = std::function<void(Connection& connection, Status status)>;
int AddStateListener(StateListener listener);
void RemoveStateListener(int id);

// The observer of every tunnel of the process (empty for none).
void SetTunnelObserver(std::weak_ptr<TunnelObserver> observer);
std::shared_ptr<TunnelObserver> GetTunnelObserver();

// Shared (see ConnectionPtr): a running watchdog keeps its destination alive through
// shared_from_this, also after the list has dropped it.
struct Connection : std::enable_shared_from_this<Connection> {
    std::string Name;
    ConnectionApplication AppType;
    std::string ZTNAUrl;
    std::string IP;    // runtime: local address of the running tunnel
    std::string Port;  // runtime: local port of the running tunnel
    std::string ManualIP;
    std::string ManualPort;
    bool FindAvailableAddress = false;
    bool UGS = false;   // came from the group selection; never written
    bool Temp = false;  // built-in preset; never written
    bool Hidden = false;
    bool OnStartup = false;
    std::vector<std::string> Tags;
    std::atomic<int8_t> ConnectionStatus{StatusStopped};
    std::shared_ptr<Process> Cmd;  // tunnel process of the last successful start
    std::shared_ptr<struct TerminalLogs> TerminalLogs = std::make_shared<struct TerminalLogs>();
    ListEntryObjects ListEntry;
    RDPInfo RDP;
    SSHInfo SSH;
    BastionInfo Bastion;
    SapGuiInfo SapGui;

    Connection() = default;
    Connection(const Connection& other);
    Connection& operator=(const Connection& other);

    Status GetStatus() const { return static_cast<Status>(ConnectionStatus.load()); }

    // Stores the status and calls the row's refresh callback when one is set.
    util::Result<void> SetState(Status status);
    // Calls the row's refresh callback; false when none is set.
    bool Refresh();
    // Binds the row's refresh callback (empty to unbind), safely against the watchdog.
    void SetRefresh(std::function<void()> refresh);

    // Tunnel (see tunnel.cpp).
    util::Result<void> StartCmd(const std::string& binary, const xlog::Logger& logger);
    util::Result<void> StopCmd();
    // Marks the running tunnel as ended by the user and cancels a pending reconnection; the
    // removal of the destination and the client's exit call it before they kill the tunnel.
    void CancelReconnect();

    // Why the tunnel last failed (Kind None when it did not); the watchdog sets it, a new
    // start clears it. Safe on any thread.
    FailureCause Failure() const;
    void SetFailure(FailureCause cause);
    // Seconds until the next reconnection try, 0 when none is waiting (set by the reconnection).
    int ReconnectingIn() const { return reconnectWait_.load(); }
    void SetReconnectingIn(int seconds) { reconnectWait_.store(seconds); }
    // Local addresses ("ip:port") an automatic address choice passes over: ones the tunnel could
    // not bind although nothing listened there. Set by the reconnection; safe on any thread.
    void AvoidAddress(const std::string& ip, const std::string& port);
    void ClearAvoidedAddresses();
    bool Avoided(const std::string& ip, const std::string& port) const;
    // Number of the latest start; a tunnel's run ended by the user has a number not above Stops().
    uint64_t Starts() const { return starts_.load(); }
    uint64_t Stops() const { return stops_.load(); }

    // Filters (see filter.cpp).
    bool CheckFilter(const struct FilterInfo& filter) const;

private:
    mutable std::shared_ptr<std::mutex> refreshMutex_ = std::make_shared<std::mutex>();
    // What went wrong with the tunnel: runtime state, which a copy of a destination starts
    // without. Made only when something did, as most of a long list never fails.
    struct Trouble {
        FailureCause failure;
        std::vector<std::string> avoided;  // "ip:port" a reconnection passes over
    };
    mutable std::mutex failureMutex_;
    std::unique_ptr<Trouble> trouble_;
    std::atomic<int> reconnectWait_{0};
    std::atomic<uint64_t> starts_{0};
    std::atomic<uint64_t> stops_{0};
};

using ConnectionPtr = std::shared_ptr<Connection>;

// The destination as the user knows it on screen: its name, or its URL when it has none (the
// destinations of a group have no name).
inline std::string ShownName(const Connection& connection) {
    return connection.Name.empty() ? connection.ZTNAUrl : connection.Name;
}

struct ConnectionList {
    std::string Version = "1.0.0";
    std::map<std::string, ConnectionPtr> Connections;  // identifier -> destination
    std::shared_ptr<std::mutex> Lock = std::make_shared<std::mutex>();
    // False when the file could not be read: the list is then empty and Save refuses to
    // overwrite the unreadable file.
    bool Loaded = true;
    // The user's key file: Save seals the passwords with it. Empty: Save refuses to write a
    // clear password (values still sealed as read are written back unchanged).
    std::string KeyFile;

    util::Result<void> Save(const std::string& path) const;
    util::Result<void> AppendNew(ConnectionPtr connection);
    // As AppendNew, for many adds in a row (an import): `urls` holds the ZTNAUrl of every stored
    // destination, gathered once by StoredUrls, and gains the added one, so that the duplicate
    // check is a look-up instead of a walk of the list. Same rule, same messages.
    util::Result<void> AppendNew(ConnectionPtr connection, std::unordered_set<std::string>& urls);
    std::unordered_set<std::string> StoredUrls() const;
    void EditExisting(const std::string& id, Connection record);
    void RemoveExisting(const std::string& id, const xlog::Logger& logger);

    // In the display order: by name, then host name, in byte order. The order is kept between
    // calls and made again only when the list changed.
    std::vector<std::string> GetFiltered(const struct FilterInfo& filter) const;
    std::vector<std::string> SortConnections() const;
    void AddPresets(const xlog::Logger& logger);

    // Group selection (see ugs_sync.cpp): makes the group destinations those of the groups
    // selected in `cfg`, keeping the record of each one still selected, then saves `cfg`.
    // Returns the names of the destinations that left the list with a running tunnel.
    std::vector<std::string> SyncUGS(const ugs::UrlGroupSelection& document, const xlog::Logger& logger,
                                     config::Config& cfg);

private:
    struct DisplayOrder;  // filter.cpp
    // Hands every shown record with its place in the display order to `visit`, the order
    // checked on the way; when the list changed, `restart` is called and the order made again.
    template <class Visit, class Restart>
    std::shared_ptr<const DisplayOrder> walkInOrder(Visit visit, Restart restart) const;
    std::shared_ptr<std::mutex> orderMutex_ = std::make_shared<std::mutex>();
    mutable std::shared_ptr<const DisplayOrder> order_;  // guarded by orderMutex_
};

// Reads the list file at `path`; passwords stay as read (sealed or clear).
util::Result<ConnectionList> NewList(const std::string& path);
// Reads the list file at `path`, opens the sealed passwords with the key file and keeps it
// as the list's KeyFile. A password that cannot be opened stays sealed and is logged
// (without the secret); Save writes it back unchanged.
util::Result<ConnectionList> NewList(const std::string& path, const std::string& keyfile, const xlog::Logger& logger);

}  // namespace connections
