/*
 * Tests a destination through its tunnel and puts the outcome into a kind and a sentence, on the
 * caller's thread and against one deadline. TestConnection marks the destination as under test,
 * hooks an OutputWatch into its output, starts the tunnel if it is down and waits for its
 * listener. probe then connects to the local address and runs the exchange that suits the
 * destination's type; when the far end closes or stays silent, it asks the watch for a cause. Two
 * things are shared between threads: the set of running tests, under testingMutex, and the watch,
 * which output is fed into while the test waits.
 */
#include "connections/probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "connections/failure_cause.h"
#include "connections/local_address.h"

namespace connections {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds down, so 1.9 ms is reported as 1. The steady clock keeps changes of the system time out
// of the measurement.
int64_t millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

int pollTimeout(Clock::time_point deadline) {
    // Rounded up: a wait that ends early would be read as time left over.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A deadline already past gives 0 and not a negative number, which poll would take as a wait
    // without limit. A late call thus still looks once at what is ready. With 0.4 ms left the wait
    // is 1 ms.
    return left <= 0 ? 0 : static_cast<int>(left);
}

// The tunnel output lines that appear during a test, read with a classifier of their own. Fed
// from the thread that adds lines to the destination's output (an appender), read by the test.
class OutputWatch {
public:
    void Line(std::string_view line) {
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        std::lock_guard lock(mutex_);
        // The lock covers the classifying too, because WaitCause reads the classifier from the
        // test's thread. Being woken does not yet mean a gateway-side cause; the waiter checks
        // that itself.
        if (classifier_.Line(line)) changed_.notify_all();
    }
    // A gateway-side cause named by now, or once one is named before `deadline`.
    std::optional<FailureCause> WaitCause(Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        // The condition is checked before sleeping, so a cause named earlier is found even when
        // `deadline` is already past. probe relies on this for a silent connection.
        changed_.wait_until(lock, deadline, [&] { return !GatewayFailure(classifier_.Cause()).empty(); });
        if (GatewayFailure(classifier_.Cause()).empty()) return std::nullopt;
        return classifier_.Cause();
    }
    void Close() { closed_.store(true); }
    bool Closed() const { return closed_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    FailureClassifier classifier_;
    // Atomic and not under mutex_, as the appender asks for it before Line takes the lock.
    std::atomic<bool> closed_{false};
};

// Destinations with a test running.
std::mutex testingMutex;
// Keyed by the object's address, so destinations with equal names count separately. The mutex is
// held for a lookup or change, not for the length of a test.
std::set<const Connection*> testing;

struct TestingMark {
    const Connection* connection;
    bool owned = false;
    explicit TestingMark(const Connection* c) : connection(c) {
        std::lock_guard lock(testingMutex);
        // The insert is check and claim in one step under the lock: of two tests begun at the same
        // moment, one gets `owned` and the other reports Busy.
        owned = testing.insert(c).second;
    }
    ~TestingMark() {
        // A refused test must leave the entry alone; erasing it would unmark the test still
        // running and let another start beside it.
        if (!owned) return;
        std::lock_guard lock(testingMutex);
        testing.erase(connection);
    }
};

// A socket closed on destruction.
struct Socket {
    // -1 means no socket. connectTunnel sets it again after closing by hand, or the destructor
    // could close that number a second time, when it may belong to another file.
    int fd = -1;
    Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

// Refused is kept apart from Failed because it is the one result connectTunnel tries again on.
enum class Connect { Done, Refused, TimedOut, Failed };

// One non-blocking connection attempt that ends by `deadline`.
Connect connectOnce(Socket& socket, const sockaddr_in& address, Clock::time_point deadline) {
    socket.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket.fd < 0) return Connect::Failed;
    if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return Connect::Done;
    if (errno == ECONNREFUSED) return Connect::Refused;
    if (errno != EINPROGRESS) return Connect::Failed;
    pollfd pending{socket.fd, POLLOUT, 0};
    // Readiness says that the attempt is over, not that it worked: a refused one becomes ready as
    // well. SO_ERROR below holds the outcome.
    int ready = ::poll(&pending, 1, pollTimeout(deadline));
    if (ready == 0) return Connect::TimedOut;
    int error = 0;
    socklen_t length = sizeof error;
    if (ready < 0 || ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return Connect::Failed;
    if (error == ECONNREFUSED) return Connect::Refused;
    return error == 0 ? Connect::Done : Connect::Failed;
}

// Connects to the tunnel's listener, which may bind a moment after it said it listens.
Connect connectTunnel(Socket& socket, const std::string& ip, const std::string& port, Clock::time_point deadline) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    int number = 0;
    // 65536 marks an invalid port and sticks, as no digit is added to a number that large; this
    // also rules out overflow. "80" gives 8, then 80; "8a0" gives 8, then 65536 twice.
    for (char c : port) number = c >= '0' && c <= '9' && number < 65536 ? number * 10 + (c - '0') : 65536;
    if (port.empty() || number > 65535 || ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) {
        return Connect::Failed;
    }
    address.sin_port = htons(static_cast<uint16_t>(number));
    for (;;) {
        Connect result = connectOnce(socket, address, deadline);
        if (result != Connect::Refused) return result;
        ::close(socket.fd);
        socket.fd = -1;
        // Gives up when the next pause would reach the deadline. With 15 ms left it returns
        // Refused at once, which probe reports as TunnelFailed and not as NoAnswer.
        if (Clock::now() + std::chrono::milliseconds(20) >= deadline) return Connect::Refused;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Closed covers receive errors such as a reset as well as an orderly end.
enum class Read { Data, Closed, TimedOut };

// Reads what is there (up to `room` bytes) once something is, by `deadline`.
Read readSome(int fd, std::string& into, size_t room, Clock::time_point deadline) {
    pollfd waiting{fd, POLLIN, 0};
    for (;;) {
        int ready = ::poll(&waiting, 1, pollTimeout(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return Read::TimedOut;
        char buffer[512];
        ssize_t n = ::recv(fd, buffer, std::min(room, sizeof buffer), 0);
        // The socket is non-blocking, so readiness that came to nothing shows as EAGAIN; the wait
        // starts over against the same deadline.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return Read::Closed;
        into.append(buffer, static_cast<size_t>(n));
        return Read::Data;
    }
}

bool sendAll(int fd, const unsigned char* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        // The kernel may take fewer bytes than offered, hence the advance of `data` below.
        // MSG_NOSIGNAL turns writing to a closed connection into an error; the SIGPIPE sent
        // otherwise ends a process by default.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EAGAIN) {
            pollfd waiting{fd, POLLOUT, 0};
            if (::poll(&waiting, 1, pollTimeout(deadline)) <= 0) return false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string ms(int64_t milliseconds) { return std::to_string(milliseconds) + " ms"; }

// What the far end did, before the tunnel output is consulted.
struct Exchange {
    // probe takes over an Answer as it is; for the other two it first looks for a cause in the
    // tunnel's output.
    enum { Answer, Closed, Silent } end = Silent;
    std::string sentence;  // of an answer
};

// ssh: the identification line ("SSH-2.0-..."); the server may send other lines before it.
Exchange ssh(int fd, Clock::time_point start, Clock::time_point deadline) {
    constexpr size_t kMaxBytes = 4096;  // beyond this it is no SSH server worth waiting for
    std::string received;
    for (;;) {
        // Starts again from the front after each read, since a line may arrive in pieces; text
        // after the last "\n" waits for the next round. With "Hello\r\nSSH-2.0-x\r\n" the first
        // line is passed over and the second, without its "\r", matches.
        for (size_t from = 0, end; (end = received.find('\n', from)) != std::string::npos; from = end + 1) {
            std::string line = received.substr(from, end - from);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.starts_with("SSH-")) {
                // The far end chooses this text, and it goes into the sentence and the log, so its
                // length is limited.
                if (line.size() > 255) line.resize(255);
                return {Exchange::Answer, "SSH server answered in " + ms(millisecondsSince(start)) + " (" + line + ")"};
            }
        }
        if (received.size() >= kMaxBytes) break;
        Read read = readSome(fd, received, kMaxBytes - received.size(), deadline);
        if (read == Read::TimedOut) return {received.empty() ? Exchange::Silent : Exchange::Answer, {}};
        if (read == Read::Closed) {
            if (received.empty()) return {Exchange::Closed, {}};
            break;
        }
    }
    return {Exchange::Answer, "Something answered in " + ms(millisecondsSince(start)) + ", but not an SSH server"};
}

// The negotiation failure codes of a remote desktop server, in the user's words.
std::string negotiationFailure(uint32_t code) {
    switch (code) {
        case 1:
            return "it requires TLS";
        case 2:
            return "it does not allow TLS";
        case 3:
            return "it has no certificate for TLS";
        case 4:
            return "it found the request inconsistent";
        case 5:
            return "it requires network level authentication";
        case 6:
            return "it requires TLS with user authentication";
        // Ends the sentence begun in rdp, so an unlisted code such as 9 reads "failure code 9".
        default:
            return "failure code " + std::to_string(code);
    }
}

// rdp: a TPKT-framed X.224 connection request carrying a negotiation request (TLS and network
// level authentication offered), answered by a connection confirm.
Exchange rdp(int fd, Clock::time_point start, Clock::time_point deadline) {
    // The frame states its own length, 0x13 or 19, which has to match the size of the array when
    // the request is changed.
    static constexpr std::array<unsigned char, 19> kRequest{
        0x03, 0x00, 0x00, 0x13,                         // TPKT: version 3, length 19
        0x0e, 0xe0, 0x00, 0x00, 0x00, 0x00, 0x00,       // X.224 connection request
        0x01, 0x00, 0x08, 0x00, 0x03, 0x00, 0x00, 0x00  // negotiation request: TLS | CredSSP
    };
    if (!sendAll(fd, kRequest.data(), kRequest.size(), deadline)) return {Exchange::Closed, {}};
    std::string received;
    // Reads in two stages: the 4 header bytes, then the rest of the frame once they have given its
    // length. Asking for no more than is missing keeps bytes after the frame out of `received`.
    size_t want = 4;
    while (received.size() < want) {
        Read read = readSome(fd, received, want - received.size(), deadline);
        if (read == Read::TimedOut) return {received.empty() ? Exchange::Silent : Exchange::Answer, {}};
        if (read == Read::Closed) {
            if (received.empty()) return {Exchange::Closed, {}};
            break;
        }
        if (want == 4 && received.size() >= 4) {
            auto byte = [&](size_t i) { return static_cast<unsigned char>(received[i]); };
            // High byte first: 0x00 0x13 gives 19. Without the bounds below, another protocol's
            // bytes could pass for a length of up to 65535 and be waited for until the deadline.
            size_t length = size_t{byte(2)} << 8 | byte(3);
            if (byte(0) != 0x03 || length < 7 || length > 512) break;
            want = length;
        }
    }
    const std::string took = ms(millisecondsSince(start));
    auto byte = [&](size_t i) { return static_cast<unsigned char>(received[i]); };
    // Also catches the early exits of the loop: a rejected header leaves 4 bytes, fewer than 7,
    // and a connection closed midway leaves fewer than `want`. The confirm is told by the upper
    // half of byte 5 alone.
    if (received.size() < 7 || received.size() < want || byte(0) != 0x03 || (byte(5) & 0xf0) != 0xd0) {
        return {Exchange::Answer, "Something answered in " + took + ", but not a remote desktop server"};
    }
    // The negotiation part follows the 7 bytes of TPKT and confirm header.
    if (received.size() >= 15 && byte(11) == 0x03) {
        uint32_t code = static_cast<uint32_t>(byte(15)) | static_cast<uint32_t>(byte(16)) << 8 |
                        static_cast<uint32_t>(byte(17)) << 16 | static_cast<uint32_t>(byte(18)) << 24;
        if (received.size() < 19) code = 0;
        return {Exchange::Answer, "Remote desktop answered in " + took +
                                      " but refused the security negotiation: " + negotiationFailure(code)};
    }
    return {Exchange::Answer, "Remote desktop answered in " + took};
}

// Any other kind: nothing is sent; data or an open connection after `hold` means accepted.
Exchange accepted(int fd, Clock::time_point start, Clock::time_point deadline, std::chrono::milliseconds hold) {
    std::string received;
    // Counted from before the connect, so a slow connect uses up part of the hold.
    const Clock::time_point held = start + hold;
    Read read = readSome(fd, received, 1, std::min(deadline, held));
    if (read == Read::Closed) return {Exchange::Closed, {}};
    // Silence proves acceptance only if the hold was served in full. When the budget ends first,
    // say after 200 ms of a 500 ms hold, the outcome stays open.
    if (read == Read::TimedOut && deadline < held) return {Exchange::Silent, {}};
    return {Exchange::Answer,
            "Accepted by the gateway in " + ms(millisecondsSince(start)) + "; the service itself was not asked"};
}

std::string seconds(std::chrono::milliseconds budget) {
    // Cuts off the fraction: 2500 ms reads "2 s".
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(budget).count();
    return std::to_string(whole) + " s";
}

// How long a closed or silent connection waits for the tunnel's line naming why.
constexpr auto kCauseWait = std::chrono::milliseconds(1000);

ProbeResult probe(const Connection& connection, const std::string& ip, const std::string& port, OutputWatch& watch,
                  Clock::time_point deadline, const ProbeOptions& options) {
    ProbeResult result;
    // Taken before connecting, so the reported time includes the connect and its retries, but not
    // the tunnel's start.
    const Clock::time_point start = Clock::now();
    Socket socket;
    Connect connected = connectTunnel(socket, ip, port, deadline);
    if (connected != Connect::Done) {
        result.Milliseconds = millisecondsSince(start);
        if (connected == Connect::TimedOut) {
            result.Kind = ProbeKind::NoAnswer;
            result.Sentence = "Nothing answered within " + seconds(options.Budget);
        } else {
            result.Kind = ProbeKind::TunnelFailed;
            result.Sentence = "The tunnel's local address " + ip + ":" + port + " could not be reached";
        }
        return result;
    }
    const std::string& app = connection.AppType.String();
    Exchange exchange = app == "ssh"   ? ssh(socket.fd, start, deadline)
                        : app == "rdp" ? rdp(socket.fd, start, deadline)
                                       : accepted(socket.fd, start, deadline, options.Hold);
    // Taken before the wait for a cause, which would otherwise add up to a second to the
    // connection's time.
    result.Milliseconds = millisecondsSince(start);
    if (exchange.end == Exchange::Answer) {
        // Answered says that something replied, even if it was not the expected kind of server;
        // the sentence tells which.
        result.Kind = app == "ssh" || app == "rdp" ? ProbeKind::Answered : ProbeKind::Accepted;
        result.Sentence = exchange.sentence;
        return result;
    }
    // The tunnel prints why it dropped the connection just before (or after) it does.
    auto cause = watch.WaitCause(exchange.end == Exchange::Closed ? std::min(deadline, Clock::now() + kCauseWait)
                                                                  : Clock::now());
    if (cause) {
        result.Kind = ProbeKind::GatewayFailed;
        result.Cause = cause->Text;
        result.Sentence = GatewayFailure(*cause) + " (after " + ms(result.Milliseconds) + ")";
    } else if (exchange.end == Exchange::Closed) {
        result.Kind = ProbeKind::Closed;
        result.Sentence = "The connection was closed after " + ms(result.Milliseconds) +
                          " without an answer; the tunnel's output may tell why";
    } else {
        result.Kind = ProbeKind::NoAnswer;
        result.Sentence = "Nothing answered within " + seconds(options.Budget);
    }
    return result;
}

// Waits for the tunnel to report its listener; false when it ended or failed instead.
bool waitListening(const Connection& connection, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        Status status = connection.GetStatus();
        if (status == StatusConnected) return true;
        if (status == StatusFailed || status == StatusStopped) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look, as the listener may have come up during the final pause.
    return connection.GetStatus() == StatusConnected;
}

}  // namespace

std::string_view ProbeKindName(ProbeKind kind) {
    switch (kind) {
        case ProbeKind::Answered:
            return "answered";
        case ProbeKind::Accepted:
            return "accepted";
        case ProbeKind::GatewayFailed:
            return "gateway-failed";
        case ProbeKind::Closed:
            return "closed";
        case ProbeKind::NoAnswer:
            return "no-answer";
        case ProbeKind::TunnelFailed:
            return "tunnel-failed";
        case ProbeKind::Busy:
            return "busy";
    }
    // Reached only by a value outside the enumeration.
    return "unknown";
}

bool Testing(const Connection& connection) {
    std::lock_guard lock(testingMutex);
    // The answer may be out of date as soon as the lock is released.
    return testing.contains(&connection);
}

ProbeResult TestConnection(const ConnectionPtr& connection, const std::string& binary, const xlog::Logger& logger,
                           const ProbeOptions& options) {
    // Declared first and so destroyed last: the destination stays marked until the tunnel has been
    // stopped again.
    TestingMark mark(connection.get());
    if (!mark.owned) {
        return {.Kind = ProbeKind::Busy, .Sentence = "A test of this destination is already running"};
    }
    const Clock::time_point begin = Clock::now();
    // One budget for the tunnel's start and the exchange: a start of 3 s out of 10 leaves 7 for
    // the answer.
    const Clock::time_point deadline = begin + options.Budget;

    // Registered before a start, so that every line of this test's tunnel run is read.
    auto watch = std::make_shared<OutputWatch>();
    // The lambda holds its own reference to the watch, because output may still be appended after
    // this function has returned. Once the watch is closed it returns false and feeds it nothing
    // more.
    connection->TerminalLogs->AddAppender([watch](std::string_view text, bool whole) {
        if (watch->Closed()) return false;
        if (!whole) watch->Line(text);
        return true;
    });

    ProbeResult result;
    bool started = false;
    Status status = connection->GetStatus();
    // Asked only while the tunnel is down, since a running tunnel holds the port itself.
    if ((status == StatusStopped || status == StatusFailed) && !connection->FindAvailableAddress &&
        PortInUse(connection->ManualIP, connection->ManualPort)) {
        // The tunnel says it listens before it binds: the test would ask whoever holds the port.
        result = {.Kind = ProbeKind::TunnelFailed,
                  .Sentence = "The tunnel could not be started: Local port " + connection->ManualPort +
                              " is already used by another program."};
    } else if (status == StatusStopped || status == StatusFailed) {
        auto start = connection->StartCmd(binary, logger);
        // Set even if the start failed, so StopCmd below runs in that case too.
        started = true;
        if (!start) {
            result = {.Kind = ProbeKind::TunnelFailed,
                      .Sentence = "The tunnel could not be started: " + start.error().message};
        }
    }
    // An empty Sentence means that nothing is decided yet; a failure above has filled it, and the
    // remaining steps are then skipped.
    if (result.Sentence.empty() && !waitListening(*connection, deadline)) {
        FailureCause failure = connection->Failure();
        // Tells a tunnel that is merely slow from one that ended or failed before the time was up.
        if (Clock::now() >= deadline) {
            result = {.Kind = ProbeKind::NoAnswer, .Sentence = "Nothing answered within " + seconds(options.Budget)};
        } else {
            // The sentence gets the first line of the failure, or the whole text if it has no
            // "\n"; Cause keeps it in full.
            result = {.Kind = ProbeKind::TunnelFailed,
                      .Sentence = "The tunnel could not be started" +
                                  (failure.Failed() ? ": " + failure.Text.substr(0, failure.Text.find('\n')) : ""),
                      .Cause = failure.Text};
        }
    }
    // Time until the listener was up or the start had failed; 0 when this test started nothing.
    const int64_t tunnelStart = started ? millisecondsSince(begin) : 0;
    if (result.Sentence.empty())
        result = probe(*connection, connection->IP, connection->Port, *watch, deadline, options);
    result.TunnelStartMilliseconds = tunnelStart;
    // Closed before StopCmd, so that what the tunnel prints while stopping is not classified.
    watch->Close();
    // A tunnel that was already up before the test stays up.
    if (started) (void)connection->StopCmd();

    logger.Info(
        "connection test: " + result.Sentence,
        {xlog::Str("test.result", ProbeKindName(result.Kind)), xlog::Int("test.milliseconds", result.Milliseconds),
         xlog::Int("test.tunnel_start_milliseconds", result.TunnelStartMilliseconds),
         xlog::Str("test.cause", result.Cause), xlog::Str("test.connection.name", connection->Name),
         xlog::Str("test.connection.url", connection->ZTNAUrl)});
    return result;
}

}  // namespace connections
