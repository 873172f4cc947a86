// The local address a tunnel listens on: the search for a free loopback address and port.
//
// Candidates are tested with a bind, never a connection: a connection to a running tunnel's
// listener would go through the tunnel program to the protected service. Tunnels print their
// listener line before they bind, so an address found free is reserved for the process until
// its tunnel ended (ReleaseAddress) or the reservation expired: tunnels started together (the
// start-up worker, the interface thread) each get an address of their own. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace connections {

struct LocalAddress {
    std::string IP;
    std::string Port;
    // The reservation the search made for this address; 0 for none (a manual address).
    uint64_t Reservation = 0;
};

// Answers true for a candidate address the search passes over.
using AddressFilter = std::function<bool(const std::string& ip, const std::string& port)>;

// How long a reservation holds when its tunnel never reports its end. A tunnel binds within
// moments of its start; after this the bind test alone keeps its address from others.
inline constexpr auto kReservationLifetime = std::chrono::seconds(30);

// True when a tunnel could not listen on ip:port now: a bind test as the tunnel's own listener
// binds (SO_REUSEADDR, so connections in TIME_WAIT do not count; a listener on 0.0.0.0 or
// on [::] does). Nothing connects. False for what is no IPv4 address or port.
bool PortInUse(const std::string& ip, const std::string& port);

// The first loopback address and port (127.0.0.1 from port 2000 upwards) that is neither
// reserved nor in use, reserved before it is returned; both empty when every candidate is taken.
// Candidates `skip` answers true for are passed over.
LocalAddress FindOpenPort(const AddressFilter& skip = {});
// The first loopback address (127.0.0.1, 127.0.0.2, ...) whose SAP port `prefix` + `systemID`
// is neither reserved nor in use, reserved before it is returned; both empty when every address
// is taken. A port that is no number is not reserved: no tunnel can listen on it.
LocalAddress FindOpenPortSAP(const std::string& prefix, const std::string& systemID, const AddressFilter& skip = {});

// Ends the reservation a search made for `address` (its tunnel ended, or never started). A
// reservation made since for the same address by another search stays; no reservation, no-op.
void ReleaseAddress(const LocalAddress& address);

namespace detail {
// Replaces the reservation lifetime (tests of the expiry); the default is kReservationLifetime.
void SetReservationLifetime(std::chrono::steady_clock::duration lifetime);
}  // namespace detail

}  // namespace connections
