// The "Test" of a destination: one connection through its tunnel that speaks just enough of the
// destination's protocol to know whether the far end answered, told in one sentence with the
// time it took.
//   ssh      reads the server's identification line
//   rdp      sends an X.224 connection request with a negotiation request and reads the
//            confirm (a negotiation failure is an answer too, and named)
//   others   send nothing: data, or the connection held open for the hold time, means the
//            gateway accepted it (the service itself was not asked)
// The tunnel's output lines that appear meanwhile are read with the failure classifier, so a
// failure on the gateway's side is named. Everything blocks: callers run it off the interface
// thread. Safe on any thread; one test at a time per destination.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "connections/connection.h"
#include "util/xlog/logger.h"

namespace connections {

enum class ProbeKind : uint8_t {
    Answered,       // the service answered in its protocol (a refusal of it included)
    Accepted,       // the gateway took the connection; the service itself was not asked
    GatewayFailed,  // the tunnel named a failure on the gateway's side
    Closed,         // the connection ended without an answer and without a named cause
    NoAnswer,       // nothing answered within the time allowed
    TunnelFailed,   // the tunnel could not be started, or its address not be reached
    Busy,           // a test of the destination runs already
};

struct ProbeResult {
    ProbeKind Kind = ProbeKind::NoAnswer;
    std::string Sentence;                 // what the user reads, with the time
    int64_t Milliseconds = 0;             // from the first connection attempt to the verdict
    std::string Cause;                    // the classifier's text of a named failure
    int64_t TunnelStartMilliseconds = 0;  // the start of a tunnel the test started itself

    // The far end (service or gateway) took the connection.
    bool Reached() const { return Kind == ProbeKind::Answered || Kind == ProbeKind::Accepted; }
};

// The name of a kind in log lines ("answered", "no-answer", ...).
std::string_view ProbeKindName(ProbeKind kind);

struct ProbeOptions {
    std::chrono::milliseconds Budget{10000};  // the whole test, a tunnel start included
    std::chrono::milliseconds Hold{3000};     // how long an open, silent connection takes to count
};

// Tests `connection`: when its tunnel is not running (stopped or failed) starts it with
// `binary` and stops it afterwards; a running tunnel stays. Logs one line with the result.
ProbeResult TestConnection(const ConnectionPtr& connection, const std::string& binary, const xlog::Logger& logger,
                           const ProbeOptions& options = {});

// True while a test of `connection` runs.
bool Testing(const Connection& connection);

}  // namespace connections
