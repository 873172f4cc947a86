// Why a tunnel failed, in words the user can act on: read from the tunnel program's output
// lines and its end. The lines it knows are listed in one table (failure_cause.cpp); every
// other line is left alone, never guessed at.
// A FailureClassifier follows one run of one tunnel and is used by one thread (the watchdog);
// FailureCause is a plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace connections {

enum class FailureKind : uint8_t {
    None,                // nothing went wrong (as far as the output tells)
    PortTaken,           // the local port is used by another program
    AddressMissing,      // the local address does not exist on this computer
    HostNotFound,        // the protected host name could not be looked up
    ProgramMissing,      // the tunnel program could not be started
    EndedUnexpectedly,   // the tunnel ended without a stop from the user
    GatewayUnreachable,  // a connection came in, and the tunnel could not reach the far end
    GatewayTimeout,      // a connection came in, and the far end did not answer in time
    AccessDenied,        // a connection came in, and the gateway refused its handshake
    Unknown,             // it failed, and only the output tells why
};

struct FailureCause {
    FailureKind Kind = FailureKind::None;
    std::string Text;  // what the user reads; empty for None
    std::string IP;    // the local address of a bind failure
    std::string Port;  // the local port of a bind failure

    bool Failed() const { return Kind != FailureKind::None; }
    bool operator==(const FailureCause&) const = default;
};

class FailureClassifier {
public:
    // Reads one output line (without its line end). True when the line changed the cause.
    bool Line(std::string_view line);
    // The cause named by the lines so far.
    const FailureCause& Cause() const { return cause_; }
    // The tunnel printed its listener line and no bind failure followed: it was connected.
    bool Connected() const;

    // The cause once the output has ended. `waitStatus` is the process's wait status (nullopt
    // when it is not known); a stop by the user is no failure of its own.
    FailureCause End(std::optional<int> waitStatus, bool stoppedByUser) const;

private:
    FailureCause cause_;
    bool listener_ = false;
    std::string lastLine_;
};

// The sentence for a cause met by a connection through a running tunnel (a failed lookup and
// the three gateway kinds), without a final full stop; empty for any other kind.
std::string GatewayFailure(const FailureCause& cause);

// The cause of a start that failed before the program ran: "missing or cannot be run" when
// `program` is no executable file, else Unknown.
FailureCause StartFailure(const std::string& program);

}  // namespace connections
