// The tunnel process of a destination: choosing the local address, starting `cloudflared`, and
// the watch that derives the status from its combined output.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "connections/connection.h"
#include "connections/failure_cause.h"
#include "connections/local_address.h"
#include "connections/output_loop.h"
#include "connections/process.h"
#include "util/error.h"
#include "util/xlog/logger.h"

namespace connections {

// Derives a tunnel's state from its output, on the output thread (see FollowOutput): captures
// every line, logs it, and sets the destination's status (2 on the listener line, 3 on a bind
// failure) and its cause. At the end it releases the local address, sets the final cause and
// status 0, and tells the tunnel observer. It holds the destination, so the end is still
// reported after the destination left the list.
class TunnelWatch final : public OutputFollower {
public:
    // `run` is the number of the start that made this tunnel; `address` the local address the
    // search reserved for it.
    TunnelWatch(std::shared_ptr<Connection> connection, xlog::Logger log, uint64_t run, LocalAddress address);
    // For the destination's current start, logging through its tunnel logger made from `logger`.
    TunnelWatch(std::shared_ptr<Connection> connection, const xlog::Logger& logger);

    void Line(std::string line) override;
    bool WantsExitStatus() const override;
    void End(std::optional<int> waitStatus) override;

private:
    std::shared_ptr<Connection> connection_;
    std::shared_ptr<TerminalLogs> output_;
    xlog::Logger log_;
    uint64_t run_;
    LocalAddress address_;
    FailureClassifier classifier_;
    FailureCause logged_;
};

// Starts `binary` with the tunnel's argument list; its standard output and standard error share
// one pipe, which `follower` follows on the output thread from then on.
util::Result<std::shared_ptr<Process>> runCloudflare(const xlog::Logger& logger, const std::string& binary,
                                                     const std::string& hostname, const std::string& ip,
                                                     const std::string& port, const std::string& scheme, bool debug,
                                                     std::unique_ptr<OutputFollower> follower);

// The tunnel URL scheme of an application kind: "rdp", "ssh", else "tcp".
std::string SchemeFor(const ConnectionApplication& app);

struct ParsedURL {
    ConnectionPtr Connection;  // always set; empty when the host name is not usable
    bool Usable = false;
};

// A destination derived from the markers in a host name ("-sap", "-ssh", "-rdp"; "-http" is
// not usable), with automatic address choice.
ParsedURL ParseURL(const std::string& hostname);

}  // namespace connections
