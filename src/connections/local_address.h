// The local address a tunnel listens on: the search for a free loopback address and port.
#pragma once

#include <functional>
#include <string>

namespace connections {

struct LocalAddress {
    std::string IP;
    std::string Port;
};

// Answers true for a candidate address the search passes over.
using AddressFilter = std::function<bool(const std::string& ip, const std::string& port)>;

// True when a TCP connection to ip:port is accepted within 500 ms (the port is in use).
bool PortInUse(const std::string& ip, const std::string& port);

// The first loopback address and port (127.0.0.1 from port 2000 upwards) refusing a probe;
// both empty when every candidate is in use. Candidates `skip` answers true for are passed over.
LocalAddress FindOpenPort(const AddressFilter& skip = {});
// The first loopback address (127.0.0.1, 127.0.0.2, ...) refusing a probe on the SAP port
// `prefix` + `systemID`; both empty when every address is in use.
LocalAddress FindOpenPortSAP(const std::string& prefix, const std::string& systemID, const AddressFilter& skip = {});

}  // namespace connections
