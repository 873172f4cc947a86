// The tunnel process of a destination: choosing the local address, starting `cloudflared`,
// turning its combined output into lines, and the watchdog that derives the status from them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "connections/connection.h"
#include "connections/local_address.h"
#include "connections/process.h"
#include "util/error.h"
#include "util/xlog/logger.h"

namespace connections {

// A hand-over channel of lines without capacity: Send blocks until a receiver has taken the
// line, so a slow watchdog slows the reader (and through the pipe the tunnel) instead of
// piling output up in memory. The sender closes it when the output ends. A waiting side polls
// for a few tens of microseconds before it sleeps (see tunnel.cpp): nothing is spent while
// the tunnel is quiet.
class LineStream {
public:
    // False when the stream was closed before the line could be handed over.
    bool Send(std::string line);
    // The next line, or nullopt once the stream is closed and drained.
    std::optional<std::string> Receive();
    void Close();

private:
    std::mutex mutex_;
    std::condition_variable put_;    // a line is waiting, or the stream closed
    std::condition_variable taken_;  // the line was taken, or the stream closed
    std::optional<std::string> slot_;
    // Written under the mutex, polled without it: closed, and whether slot_ holds a line.
    std::atomic<bool> closed_{false};
    std::atomic<bool> full_{false};
};

// Longest output line the reader passes on; a longer one is cut there, ends with the marker
// below instead, and the rest of it is skipped.
inline constexpr size_t kMaxLineLength = 65536;
inline constexpr std::string_view kLineCutMarker = " [line cut at 65536 bytes]";

struct Tunnel {
    std::shared_ptr<Process> Cmd;
    std::shared_ptr<LineStream> Stream;
};

// Starts `binary` with the tunnel's argument list; its standard output and standard error share
// one pipe, which a reader thread turns into the returned line stream.
util::Result<Tunnel> runCloudflare(const xlog::Logger& logger, const std::string& binary, const std::string& hostname,
                                   const std::string& ip, const std::string& port, const std::string& scheme,
                                   bool debug);

// Follows the tunnel's output until the stream closes: captures every line, logs it and sets
// the destination's status (2 on the listener line, 3 on a bind failure, 0 at the end).
void watchdog(std::shared_ptr<Connection> connection, std::shared_ptr<LineStream> stream, const xlog::Logger& logger);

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
