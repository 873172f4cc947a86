// A message bus of its own for a test: a dbus-daemon process on a socket in a temporary
// directory, stopped with the object. Without services, names on it are only what its clients
// own; with the system's session services it starts the accessibility bus and the registry on
// demand, as a desktop session does.
#pragma once

#include <string>

#include <sys/types.h>

#include "support/testutil.h"

namespace bus_test {

class Daemon {
public:
    enum Services { None, System };
    Daemon(const testutil::TempDir& dir, const std::string& name, Services services = None);
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    const std::string& address() const { return address_; }  // empty when it did not start

private:
    pid_t pid_ = -1;
    std::string address_;
};

// A socket that takes connections and never says a word, as a hung bus daemon would; its
// address is a session bus address for DBUS_SESSION_BUS_ADDRESS.
class SilentBus {
public:
    explicit SilentBus(const testutil::TempDir& dir);
    ~SilentBus();
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    const std::string& address() const { return address_; }  // empty when the socket failed

private:
    int fd_ = -1;
    std::string address_;
};

}  // namespace bus_test
