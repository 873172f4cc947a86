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
#include <system_error>
#include <thread>
#include <vector>

namespace connections {

namespace {

// How long a side of the line stream polls before it sleeps on its condition variable. Each
// line needs two hand-overs between the reader and the watchdog; when the side waiting for
// the other slept, its wake-up on an otherwise idle machine took tens of microseconds and held
// a flood of output to about 20,000 lines/s. The other side of a busy stream answers well
// within this time; a quiet tunnel costs one such poll per line.
constexpr auto kPollBeforeSleep = std::chrono::microseconds(50);

template <class Ready>
void pollBriefly(const Ready& ready) {
    const auto until = std::chrono::steady_clock::now() + kPollBeforeSleep;
    for (unsigned i = 1; !ready(); ++i) {
        if (i % 64 == 0) {
            if (std::chrono::steady_clock::now() >= until) return;
            std::this_thread::yield();  // a thread that has work on this core goes first
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

}  // namespace

// Notifications are sent after the lock is released, so the woken thread does not block on
// the mutex straight away (two context switches per line would otherwise become four).

bool LineStream::Send(std::string line) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        slot_ = std::move(line);
        full_.store(true, std::memory_order_release);
    }
    put_.notify_one();
    // Unbuffered: return only once the receiver has taken the line.
    pollBriefly([&] { return !full_.load(std::memory_order_acquire) || closed_.load(std::memory_order_acquire); });
    std::unique_lock lock(mutex_);
    taken_.wait(lock, [&] { return !slot_ || closed_; });
    return !slot_;
}

std::optional<std::string> LineStream::Receive() {
    pollBriefly([&] { return full_.load(std::memory_order_acquire) || closed_.load(std::memory_order_acquire); });
    std::optional<std::string> line;
    {
        std::unique_lock lock(mutex_);
        put_.wait(lock, [&] { return slot_ || closed_; });
        if (!slot_) return std::nullopt;
        line = std::move(slot_);
        slot_.reset();
        full_.store(false, std::memory_order_release);
    }
    taken_.notify_one();
    return line;
}

void LineStream::Close() {
    {
        std::lock_guard lock(mutex_);
        closed_.store(true, std::memory_order_release);
    }
    put_.notify_all();
    taken_.notify_all();
}

namespace {

void dropCR(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

// A line still waiting for its "\n" is already too long when even a dropped "\r" at its end
// would leave more than the limit.
bool pendingTooLong(const std::string& pending) {
    if (pending.size() > kMaxLineLength + 1) return true;
    return pending.size() == kMaxLineLength + 1 && pending.back() != '\r';
}

void cutLine(std::string& line) {
    line.resize(kMaxLineLength);
    line += kLineCutMarker;
}

// Turns the pipe into lines until end of file, a read error or a stream nobody receives from
// any more. A line over the limit is cut there and marked, and the rest of it, up to its line
// end, is skipped: the lines after it (a listener line, a bind failure) still tell the
// destination's state. The read end is closed when reading stops, so a tunnel that goes on
// writing gets EPIPE instead of blocking forever on a pipe nobody drains.
void readLines(int fd, std::shared_ptr<LineStream> stream) {
    std::vector<char> buffer(64 * 1024);
    std::string pending;
    bool skipping = false;  // inside the rest of a cut line
    bool open = true;
    while (open) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const char* data = buffer.data();
        const char* end = data + n;
        while (data < end) {
            const char* newline = static_cast<const char*>(std::memchr(data, '\n', static_cast<size_t>(end - data)));
            if (skipping) {
                if (!newline) break;
                skipping = false;
                data = newline + 1;
                continue;
            }
            if (!newline) {
                pending.append(data, end);
                if (pendingTooLong(pending)) {
                    cutLine(pending);
                    open = stream->Send(std::move(pending));
                    pending.clear();
                    skipping = true;
                }
                break;
            }
            pending.append(data, newline);
            data = newline + 1;
            dropCR(pending);
            if (pending.size() > kMaxLineLength) cutLine(pending);
            if (!stream->Send(std::move(pending))) {
                open = false;
                break;
            }
            pending.clear();
        }
    }
    ::close(fd);
    if (open && !pending.empty()) {
        dropCR(pending);
        stream->Send(std::move(pending));
    }
    stream->Close();
}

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

util::Result<Tunnel> runCloudflare(const xlog::Logger& logger, const std::string& binary, const std::string& hostname,
                                   const std::string& ip, const std::string& port, const std::string& scheme,
                                   bool debug) {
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

    auto stream = std::make_shared<LineStream>();
    try {
        // The process handle owns the reader: the tunnel's end closes the pipe, which ends it;
        // closing the stream releases a reader waiting for a receiver that is gone.
        (*process)->Own(std::thread(readLines, fds[0], stream), [stream] { stream->Close(); });
    } catch (const std::system_error& e) {
        ::close(fds[0]);
        (void)(*process)->Kill();
        return util::Fail(std::string("starting output reader: ") + e.what());
    }
    return Tunnel{*process, stream};
}

namespace {

xlog::Logger tunnelLogger(const Connection& connection, const xlog::Logger& logger) {
    return logger.With("tunnel.connection.name", connection.Name).With("tunnel.connection.url", connection.ZTNAUrl);
}

// How long the end of the output may precede the reaping of the process before its exit
// status counts as unknown (a tunnel may close its output and run on).
constexpr auto kExitStatusWait = std::chrono::seconds(2);

std::optional<int> exitStatus(const std::weak_ptr<Process>& weak) {
    auto process = weak.lock();
    if (!process || !process->Wait(kExitStatusWait)) return std::nullopt;
    return process->WaitStatus();
}

void logCause(const xlog::Logger& log, const FailureCause& cause) {
    log.Error("tunnel failed", {xlog::Str("tunnel.connection.cause", cause.Text)});
}

// The watchdog's loop, logging through the destination's tunnel logger. `run` is the number of
// the start that made this tunnel; `process` its process, for the exit status; `address` the
// local address the search reserved for it, released once the output ends.
void watch(std::shared_ptr<Connection> connection, std::shared_ptr<LineStream> stream, const xlog::Logger& log,
           uint64_t run, std::weak_ptr<Process> process, LocalAddress address) {
    std::shared_ptr<TerminalLogs> output = connection->TerminalLogs;
    if (!output) output = std::make_shared<TerminalLogs>();

    FailureClassifier classifier;
    FailureCause logged;
    const std::string closedLine;
    for (;;) {
        std::optional<std::string> item = stream->Receive();
        const std::string& line = item ? *item : closedLine;
        output->UpdateAll(line);
        if (!line.empty()) log.Info(line, {xlog::Str("tunnel.connection.output", line)});
        if (!item) break;

        const bool newCause = classifier.Line(line) && connection->Starts() == run;
        if (newCause) {
            logged = classifier.Cause();
            connection->SetFailure(logged);
            logCause(log, logged);
        }
        const bool inUse = contains(line, "bind: address already in use");
        const bool notAvailable = contains(line, "bind: cannot assign requested address");
        const bool listening = contains(line, "INF Start Websocket listener host");
        if (notAvailable) connection->SetState(StatusFailed);
        if (inUse) connection->SetState(StatusFailed);
        if (listening) {
            connection->SetState(StatusConnected);
            if (!connection->Refresh()) log.Debug("error refreshing list entry, list entry is nil");
        }
        // A cause on a line that changes no state (a failed lookup) still reaches the row.
        if (newCause && !inUse && !notAvailable && !listening) connection->Refresh();
    }

    // Not on the listener line: the tunnel prints it before it binds. Before the observer runs,
    // which may start a reconnection that searches again.
    ReleaseAddress(address);

    TunnelEnd end;
    end.Connected = classifier.Connected();
    end.Stopped = connection->Stops() >= run;
    end.Superseded = connection->Starts() != run;
    end.Cause = classifier.End(end.Stopped ? std::nullopt : exitStatus(process), end.Stopped);
    // A newer start owns the destination's cause and state.
    if (!end.Superseded) {
        connection->SetFailure(end.Cause);
        if (end.Cause.Failed() && end.Cause != logged) logCause(log, end.Cause);
    }
    log.Info("tunnel is closed");
    if (!end.Superseded) connection->SetState(StatusStopped);
    if (auto observer = GetTunnelObserver()) observer->Ended(connection, end);
}

}  // namespace

void watchdog(std::shared_ptr<Connection> connection, std::shared_ptr<LineStream> stream, const xlog::Logger& logger) {
    const xlog::Logger log = tunnelLogger(*connection, logger);
    const uint64_t run = connection->Starts();
    watch(std::move(connection), std::move(stream), log, run, {}, {});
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

    auto tunnel = runCloudflare(logger, binary, ZTNAUrl, IP, Port, SchemeFor(AppType), true);
    if (!tunnel) {
        ReleaseAddress(address);
        Cmd.reset();
        SetFailure(StartFailure(binary));
        return util::Wrap("error starting cloudflared: ", tunnel.error());
    }
    Cmd = tunnel->Cmd;

    logger.Debug("starting watchdog...");
    // The watchdog shares the destination so that it can still report the end of the output
    // after the destination left the list; the process handle owns the watchdog (see Process).
    // The name and host are read here, on the caller's thread, which is also the one that edits them.
    try {
        Cmd->Own(std::thread(watch, std::move(self), tunnel->Stream, tunnelLogger(*this, logger), run,
                             std::weak_ptr<Process>(Cmd), address));
    } catch (const std::system_error& e) {
        ReleaseAddress(address);
        (void)Cmd->Kill();
        // Nobody will take the reader's lines: closing lets it end instead of waiting forever.
        tunnel->Stream->Close();
        return util::Fail(std::string("error starting cloudflared: starting watchdog: ") + e.what());
    }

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
