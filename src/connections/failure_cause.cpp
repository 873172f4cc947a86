#include "connections/failure_cause.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

namespace connections {
namespace {

// An output line split into the level of its "<UTC timestamp> <LEVEL> " prefix and the rest.
// A line without that prefix (the bare copy of an error, a header of a request dump) has an
// empty level.
struct OutputLine {
    std::string_view level;
    std::string_view message;
};

bool isTimestamp(std::string_view token) {
    return token.size() >= 20 && token.front() >= '0' && token.front() <= '9' && token[10] == 'T' &&
           token.back() == 'Z';
}

OutputLine split(std::string_view line) {
    auto space = line.find(' ');
    if (space == std::string_view::npos || !isTimestamp(line.substr(0, space))) return {{}, line};
    std::string_view rest = line.substr(space + 1);
    auto levelEnd = rest.find(' ');
    if (levelEnd != 3) return {{}, line};
    for (char c : rest.substr(0, 3)) {
        if (c < 'A' || c > 'Z') return {{}, line};
    }
    return {rest.substr(0, 3), rest.substr(4)};
}

// The lines that name a cause: the level the line carries ("" for a bare line), how its
// message begins, and a marker it contains. The marker's subject (address or host) is read
// from the text around it; a line whose subject cannot be read names nothing.
struct Rule {
    std::string_view level;
    std::string_view opening;
    std::string_view marker;
    FailureKind kind;
};

constexpr std::string_view kListenerError = "Error on Websocket listener ";
constexpr std::string_view kBareListenerError = "failed to start forwarding server: ";
constexpr std::string_view kInUse = ": bind: address already in use";
constexpr std::string_view kNotAvailable = ": bind: cannot assign requested address";
constexpr std::string_view kLookup = "error=\"dial tcp: lookup ";
constexpr std::string_view kOrigin = "failed to connect to origin ";
constexpr std::string_view kErrorValue = "error=\"";

constexpr std::array kRules{
    Rule{"ERR", kListenerError, kInUse, FailureKind::PortTaken},
    Rule{"", kBareListenerError, kInUse, FailureKind::PortTaken},
    Rule{"ERR", kListenerError, kNotAvailable, FailureKind::AddressMissing},
    Rule{"", kBareListenerError, kNotAvailable, FailureKind::AddressMissing},
    Rule{"ERR", kOrigin, kLookup, FailureKind::HostNotFound},
    // The markers of the origin rows below are looked for inside the quoted error only.
    Rule{"ERR", kOrigin, "i/o timeout", FailureKind::GatewayTimeout},
    Rule{"ERR", kOrigin, "context deadline exceeded", FailureKind::GatewayTimeout},
    Rule{"ERR", kOrigin, "websocket: bad handshake", FailureKind::AccessDenied},
    Rule{"ERR", kOrigin, "403 Forbidden", FailureKind::AccessDenied},
    Rule{"ERR", kOrigin, "401 Unauthorized", FailureKind::AccessDenied},
    Rule{"ERR", kOrigin, "", FailureKind::GatewayUnreachable},
};

constexpr std::string_view kListenerLine = "Start Websocket listener host";

// "... listen tcp <ip>:<port>" right before the marker at `at`.
bool bindAddress(std::string_view message, size_t at, FailureCause& cause) {
    constexpr std::string_view kListen = "listen tcp ";
    auto start = message.rfind(kListen, at);
    if (start == std::string_view::npos) return false;
    std::string_view address = message.substr(start + kListen.size(), at - start - kListen.size());
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == address.size()) return false;
    cause.IP = address.substr(0, colon);
    cause.Port = address.substr(colon + 1);
    return address.find(' ') == std::string_view::npos;
}

// "lookup <host> on <resolver>" after the marker.
std::string lookupHost(std::string_view message, size_t at) {
    std::string_view rest = message.substr(at + kLookup.size());
    auto end = rest.find(" on ");
    if (end == std::string_view::npos) return {};
    std::string_view host = rest.substr(0, end);
    if (host.find_first_of(" \"") != std::string_view::npos) return {};
    return std::string(host);
}

// The quoted error of an origin failure ('error="<value>" originURL=...'); empty when the line
// has none. The value holds no quote of its own in the lines seen.
std::string_view errorValue(std::string_view message) {
    auto start = message.find(kErrorValue);
    if (start == std::string_view::npos) return {};
    start += kErrorValue.size();
    auto end = message.rfind('"');
    if (end == std::string_view::npos || end <= start) return {};
    return message.substr(start, end - start);
}

// The last clause of an error chain ("dial tcp 127.0.0.1:9: connect: connection refused" ->
// "connection refused"): the part the user can act on.
std::string_view lastClause(std::string_view error) {
    auto colon = error.rfind(": ");
    return colon == std::string_view::npos ? error : error.substr(colon + 2);
}

constexpr std::string_view kUnreachable = "The gateway could not be reached: ";

std::optional<FailureCause> match(const Rule& rule, const OutputLine& line) {
    if (line.level != rule.level || !line.message.starts_with(rule.opening)) return std::nullopt;
    const bool inError = rule.kind == FailureKind::GatewayUnreachable || rule.kind == FailureKind::GatewayTimeout ||
                         rule.kind == FailureKind::AccessDenied;
    std::string_view error = errorValue(line.message);
    if (inError && error.empty()) return std::nullopt;
    auto at = inError ? error.find(rule.marker) : line.message.find(rule.marker);
    if (at == std::string_view::npos) return std::nullopt;
    FailureCause cause{.Kind = rule.kind};
    switch (rule.kind) {
        case FailureKind::PortTaken:
            if (!bindAddress(line.message, at, cause)) return std::nullopt;
            cause.Text = "Local port " + cause.Port + " is already used by another program.";
            break;
        case FailureKind::AddressMissing:
            if (!bindAddress(line.message, at, cause)) return std::nullopt;
            cause.Text = "Local address " + cause.IP + " is not available on this computer.";
            break;
        case FailureKind::HostNotFound: {
            std::string host = lookupHost(line.message, at);
            if (host.empty()) return std::nullopt;
            cause.Text = "The protected host " + host + " could not be found; check the network or the host name.";
            break;
        }
        case FailureKind::GatewayUnreachable:
        case FailureKind::GatewayTimeout:
        case FailureKind::AccessDenied:
            cause.Text = GatewayFailure(cause.Kind == FailureKind::GatewayUnreachable
                                            ? FailureCause{.Kind = cause.Kind, .Text = std::string(lastClause(error))}
                                            : cause) +
                         ".";
            break;
        default:
            return std::nullopt;
    }
    return cause;
}

bool isBindFailure(FailureKind kind) { return kind == FailureKind::PortTaken || kind == FailureKind::AddressMissing; }

}  // namespace

bool FailureClassifier::Line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lastLine_ = line;
    OutputLine parsed = split(line);
    if (parsed.level == "INF" && parsed.message.starts_with(kListenerLine)) listener_ = true;
    // A bind failure explains the end of the run; a later line does not replace it.
    if (isBindFailure(cause_.Kind)) return false;
    for (const Rule& rule : kRules) {
        if (auto cause = match(rule, parsed)) {
            if (*cause == cause_) return false;
            cause_ = std::move(*cause);
            return true;
        }
    }
    return false;
}

bool FailureClassifier::Connected() const { return listener_ && !isBindFailure(cause_.Kind); }

FailureCause FailureClassifier::End(std::optional<int> waitStatus, bool stoppedByUser) const {
    if (isBindFailure(cause_.Kind) || stoppedByUser) return cause_;
    if (!waitStatus || !WIFEXITED(*waitStatus))
        return {.Kind = FailureKind::Unknown, .Text = "See the output for details."};
    std::string text =
        "The tunnel program ended unexpectedly (exit status " + std::to_string(WEXITSTATUS(*waitStatus)) + ").";
    if (!lastLine_.empty()) text += "\n" + lastLine_;
    return {.Kind = FailureKind::EndedUnexpectedly, .Text = std::move(text)};
}

std::string GatewayFailure(const FailureCause& cause) {
    switch (cause.Kind) {
        case FailureKind::HostNotFound:
            return std::string(kUnreachable) + "the host name did not resolve";
        case FailureKind::GatewayTimeout:
            return std::string(kUnreachable) + "it did not answer in time";
        case FailureKind::AccessDenied:
            return "The gateway refused access: the connection's handshake was denied";
        case FailureKind::GatewayUnreachable: {
            // The stored text is the full sentence; a bare clause is accepted while it is made.
            std::string_view text = cause.Text;
            if (text.starts_with(kUnreachable)) return std::string(text.substr(0, text.size() - text.ends_with('.')));
            return std::string(kUnreachable) + std::string(text);
        }
        default:
            return {};
    }
}

FailureCause StartFailure(const std::string& program) {
    struct stat st {};
    bool runnable = ::stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(program.c_str(), X_OK) == 0;
    if (runnable) return {.Kind = FailureKind::Unknown, .Text = "See the output for details."};
    return {.Kind = FailureKind::ProgramMissing,
            .Text = "The tunnel program is missing or cannot be run: " + program + "."};
}

}  // namespace connections
