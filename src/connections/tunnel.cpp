#include "connections/tunnel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <vector>

namespace connections {

namespace {

bool contains(const std::string& line, const char* text) { return line.find(text) != std::string::npos; }

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace

std::string SchemeFor(const ConnectionApplication& app) {
    if (app.String() == "rdp") return "rdp";
    if (app.String() == "ssh") return "ssh";
    return "tcp";
}

util::Result<std::shared_ptr<Process>> runCloudflare(const xlog::Logger& logger, const std::string& binary,
                                                     const std::string& hostname, const std::string& ip,
                                                     const std::string& port, const std::string& scheme, bool debug,
                                                     std::unique_ptr<OutputFollower> follower) {
    std::vector<std::string> args = {"access", "tcp",   "--hostname",
                                     hostname, "--url", scheme + "://" + ip + ":" + port};
    if (debug) {
        args.push_back("--log-level");
        args.push_back("debug");
    }
    logger.Debug("starting cloudflared connection: " + binary + " " + join(args, ", "));

    // Close-on-exec for both ends: the child gets the write end only through StartProcess,
    // and tunnels started at the same time never hold each other's pipes open.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return util::Fail(std::string("pipe: ") + std::strerror(errno));

    auto process = StartProcess(binary, args, fds[1]);
    ::close(fds[1]);
    if (!process) {
        ::close(fds[0]);
        return std::unexpected(process.error());
    }
    // The tunnel's end closes the pipe, which ends the following.
    if (auto followed = FollowOutput(fds[0], *process, std::move(follower)); !followed) {
        (void)(*process)->Kill();
        return std::unexpected(followed.error());
    }
    return *process;
}

namespace {

xlog::Logger tunnelLogger(const Connection& connection, const xlog::Logger& logger) {
    return logger.With("tunnel.connection.name", connection.Name).With("tunnel.connection.url", connection.ZTNAUrl);
}

void logCause(const xlog::Logger& log, const FailureCause& cause) {
    log.Error("tunnel failed", {xlog::Str("tunnel.connection.cause", cause.Text)});
}

}  // namespace

TunnelWatch::TunnelWatch(std::shared_ptr<Connection> connection, xlog::Logger log, uint64_t run, LocalAddress address)
    : connection_(std::move(connection)),
      output_(connection_->TerminalLogs ? connection_->TerminalLogs : std::make_shared<TerminalLogs>()),
      log_(std::move(log)),
      run_(run),
      address_(std::move(address)) {}

TunnelWatch::TunnelWatch(std::shared_ptr<Connection> connection, const xlog::Logger& logger)
    : TunnelWatch(connection, tunnelLogger(*connection, logger), connection->Starts(), {}) {}

void TunnelWatch::Line(std::string line) {
    output_->UpdateAll(line);
    if (!line.empty()) log_.Info(line, {xlog::Str("tunnel.connection.output", line)});

    const bool newCause = classifier_.Line(line) && connection_->Starts() == run_;
    if (newCause) {
        logged_ = classifier_.Cause();
        connection_->SetFailure(logged_);
        logCause(log_, logged_);
    }
    const bool inUse = contains(line, "bind: address already in use");
    const bool notAvailable = contains(line, "bind: cannot assign requested address");
    const bool listening = contains(line, "INF Start Websocket listener host");
    if (notAvailable) connection_->SetState(StatusFailed);
    if (inUse) connection_->SetState(StatusFailed);
    if (listening) {
        connection_->SetState(StatusConnected);
        if (!connection_->Refresh()) log_.Debug("error refreshing list entry, list entry is nil");
    }
    // A cause on a line that changes no state (a failed lookup) still reaches the row.
    if (newCause && !inUse && !notAvailable && !listening) connection_->Refresh();
}

// A stopped tunnel was killed: its exit status says nothing.
bool TunnelWatch::WantsExitStatus() const { return connection_->Stops() < run_; }

void TunnelWatch::End(std::optional<int> waitStatus) {
    output_->UpdateAll("");

    // Not on the listener line: the tunnel prints it before it binds. Before the observer runs,
    // which may start a reconnection that searches again.
    ReleaseAddress(address_);

    TunnelEnd end;
    end.Connected = classifier_.Connected();
    end.Stopped = connection_->Stops() >= run_;
    end.Superseded = connection_->Starts() != run_;
    end.Cause = classifier_.End(end.Stopped ? std::nullopt : waitStatus, end.Stopped);
    // A newer start owns the destination's cause and state.
    if (!end.Superseded) {
        connection_->SetFailure(end.Cause);
        if (end.Cause.Failed() && end.Cause != logged_) logCause(log_, end.Cause);
    }
    log_.Info("tunnel is closed");
    if (!end.Superseded) connection_->SetState(StatusStopped);
    if (auto observer = GetTunnelObserver()) observer->Ended(connection_, end);
}

util::Result<void> Connection::StartCmd(const std::string& binary, const xlog::Logger& logger) {
    // The watchdog keeps its destination alive until the output ends, so it must be shared.
    std::shared_ptr<Connection> self = weak_from_this().lock();
    if (!self) return util::Fail("error starting cloudflared: the destination is not shared");
    logger.Debug("starting connection: " + Name);
    // A stop of an earlier run does not count for this one.
    const uint64_t run = starts_.fetch_add(1) + 1;
    SetFailure({});
    reconnectWait_.store(0);
    SetState(StatusStarting);

    LocalAddress address;
    // Addresses the tunnel could not bind although no probe saw them in use are passed over.
    const AddressFilter skip = [this](const std::string& ip, const std::string& port) { return Avoided(ip, port); };
    if (!FindAvailableAddress) {
        address = {ManualIP, ManualPort};
    } else if (AppType.String() == "sapgui") {
        address = FindOpenPortSAP(SapGui.PortPrefix, SapGui.SystemID, skip);
    } else {
        address = FindOpenPort(skip);
    }
    IP = address.IP;
    Port = address.Port;
    if (IP.empty() || Port.empty()) {
        return util::Fail("Bad ip:port (" + IP + ":" + Port +
                          ").\nPlease enable automatic bind or provide manual configuration");
    }

    // The watch shares the destination so that it can still report the end of the output
    // after the destination left the list. The name and host it logs with are read here, on
    // the caller's thread, which is also the one that edits them.
    logger.Debug("starting watchdog...");
    auto watch = std::make_unique<TunnelWatch>(std::move(self), tunnelLogger(*this, logger), run, address);
    auto process = runCloudflare(logger, binary, ZTNAUrl, IP, Port, SchemeFor(AppType), true, std::move(watch));
    if (!process) {
        ReleaseAddress(address);
        Cmd.reset();
        SetFailure(StartFailure(binary));
        return util::Wrap("error starting cloudflared: ", process.error());
    }
    Cmd = *process;

    if (!Refresh()) logger.Debug("error refreshing list entry, " + Name + " list entry is nil");
    return {};
}

util::Result<void> Connection::StopCmd() {
    CancelReconnect();
    if (Cmd && !Cmd->Exited()) {
        auto killed = Cmd->Kill();
        // A tunnel that ended (and was reaped) just before the signal is stopped all the same.
        if (!killed && !Cmd->Exited()) return killed;
    }
    SetState(StatusStopped);
    return {};
}

ParsedURL ParseURL(const std::string& hostname) {
    std::string lower = hostname;
    for (char& ch : lower) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    ConnectionApplication app;
    if (contains(lower, "-sap")) {
        app = "sapgui";
    } else if (contains(lower, "-ssh")) {
        app = "ssh";
    } else if (contains(lower, "-rdp")) {
        app = "rdp";
    } else if (contains(lower, "-http")) {
        return {std::make_shared<Connection>(), false};
    } else {
        app = "tcp";
    }
    auto connection = std::make_shared<Connection>();
    connection->AppType = app;
    connection->ZTNAUrl = hostname;
    connection->FindAvailableAddress = true;
    return {connection, true};
}

}  // namespace connections
