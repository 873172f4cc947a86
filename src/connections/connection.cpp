/*
 * Copies destinations, passes on their state changes and keeps what went wrong with their tunnels.
 * SetState stores a status, redraws the row through Refresh and then calls the process-wide
 * listeners; CancelReconnect marks the run as stopped and tells the single tunnel observer.
 * Listeners, observer, row callback and failure record each have a mutex of their own, and
 * callbacks run after it is released.
 */
#include "connections/connection.h"

#include <algorithm>

namespace connections {

// The copy shares the process, the captured output and the row widgets through their pointers, but
// starts with its own mutexes, no failure record and zero start and stop counters.
Connection::Connection(const Connection& other)
    : std::enable_shared_from_this<Connection>(),  // a copy is a new, unshared destination
      Name(other.Name),
      AppType(other.AppType),
      ZTNAUrl(other.ZTNAUrl),
      IP(other.IP),
      Port(other.Port),
      ManualIP(other.ManualIP),
      ManualPort(other.ManualPort),
      FindAvailableAddress(other.FindAvailableAddress),
      UGS(other.UGS),
      Temp(other.Temp),
      Hidden(other.Hidden),
      OnStartup(other.OnStartup),
      Tags(other.Tags),
      ConnectionStatus(other.ConnectionStatus.load()),
      Cmd(other.Cmd),
      TerminalLogs(other.TerminalLogs),
      ListEntry(other.ListEntry),
      RDP(other.RDP),
      SSH(other.SSH),
      Bastion(other.Bastion),
      SapGui(other.SapGui) {}

Connection& Connection::operator=(const Connection& other) {
    if (this == &other) return *this;
    // Everything that copies is done here, so an exception leaves this destination unchanged. Its
    // failure record, reconnect wait and counters are not assigned and stay its own.
    Connection copy(other);
    Name = std::move(copy.Name);
    AppType = std::move(copy.AppType);
    ZTNAUrl = std::move(copy.ZTNAUrl);
    IP = std::move(copy.IP);
    Port = std::move(copy.Port);
    ManualIP = std::move(copy.ManualIP);
    ManualPort = std::move(copy.ManualPort);
    FindAvailableAddress = copy.FindAvailableAddress;
    UGS = copy.UGS;
    Temp = copy.Temp;
    Hidden = copy.Hidden;
    OnStartup = copy.OnStartup;
    Tags = std::move(copy.Tags);
    ConnectionStatus.store(copy.ConnectionStatus.load());
    Cmd = std::move(copy.Cmd);
    TerminalLogs = std::move(copy.TerminalLogs);
    ListEntry = std::move(copy.ListEntry);
    RDP = std::move(copy.RDP);
    SSH = std::move(copy.SSH);
    Bastion = std::move(copy.Bastion);
    SapGui = std::move(copy.SapGui);
    return *this;
}

namespace {

std::mutex listenerMutex;
std::map<int, StateListener> stateListeners;
int nextListener = 1;

}  // namespace

int AddStateListener(StateListener listener) {
    std::lock_guard lock(listenerMutex);
    stateListeners[nextListener] = std::move(listener);
    return nextListener++;
}

void RemoveStateListener(int id) {
    std::lock_guard lock(listenerMutex);
    stateListeners.erase(id);
}

util::Result<void> Connection::SetState(Status status) {
    ConnectionStatus.store(status);
    Refresh();
    std::vector<StateListener> listeners;
    {
        // Copied under the lock and called outside it, so a listener may add or remove listeners
        // without locking the same mutex twice. One added during the calls hears of the next
        // change.
        std::lock_guard lock(listenerMutex);
        for (const auto& [id, listener] : stateListeners) listeners.push_back(listener);
    }
    for (const auto& listener : listeners) listener(*this, status);
    return {};
}

namespace {

std::mutex observerMutex;
// Weak, so being registered does not keep the observer alive; once it is destroyed,
// GetTunnelObserver returns null.
std::weak_ptr<TunnelObserver> tunnelObserver;

}  // namespace

void SetTunnelObserver(std::weak_ptr<TunnelObserver> observer) {
    std::lock_guard lock(observerMutex);
    tunnelObserver = std::move(observer);
}

std::shared_ptr<TunnelObserver> GetTunnelObserver() {
    std::lock_guard lock(observerMutex);
    return tunnelObserver.lock();
}

void Connection::CancelReconnect() {
    // Covers every start so far: with starts at 3 and stops at 1, stops becomes 3, so runs 1 to 3
    // count as ended by the user and a later start 4 does not. Set before the observer is told, so
    // that it finds the new number.
    stops_.store(starts_.load());
    reconnectWait_.store(0);
    if (auto observer = GetTunnelObserver()) observer->Stopped(*this);
}

FailureCause Connection::Failure() const {
    std::lock_guard lock(failureMutex_);
    return trouble_ ? trouble_->failure : FailureCause{};
}

void Connection::SetFailure(FailureCause cause) {
    std::lock_guard lock(failureMutex_);
    if (!trouble_) {
        if (cause == FailureCause{}) return;  // nothing went wrong, and nothing did before
        trouble_ = std::make_unique<Trouble>();
    }
    // An empty cause clears the failure but keeps the record, as it may still hold avoided
    // addresses.
    trouble_->failure = std::move(cause);
}

void Connection::AvoidAddress(const std::string& ip, const std::string& port) {
    std::lock_guard lock(failureMutex_);
    if (!trouble_) trouble_ = std::make_unique<Trouble>();
    trouble_->avoided.push_back(ip + ":" + port);
}

void Connection::ClearAvoidedAddresses() {
    std::lock_guard lock(failureMutex_);
    if (trouble_) trouble_->avoided.clear();
}

bool Connection::Avoided(const std::string& ip, const std::string& port) const {
    std::lock_guard lock(failureMutex_);
    if (!trouble_) return false;
    const auto& avoided = trouble_->avoided;
    return std::find(avoided.begin(), avoided.end(), ip + ":" + port) != avoided.end();
}

bool Connection::Refresh() {
    std::function<void()> refresh;
    {
        std::lock_guard lock(*refreshMutex_);
        // Copied so that the callback runs without the lock and may itself call SetRefresh.
        refresh = ListEntry.RefreshObjects;
    }
    if (!refresh) return false;
    refresh();
    return true;
}

void Connection::SetRefresh(std::function<void()> refresh) {
    std::lock_guard lock(*refreshMutex_);
    ListEntry.RefreshObjects = std::move(refresh);
}

}  // namespace connections
