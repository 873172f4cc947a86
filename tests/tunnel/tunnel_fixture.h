// Shared pieces of the tunnel tests: loopback listeners, the port lock, environment settings
// for the fake tunnel program, a recorder of a destination's refreshes and a recording output
// follower.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connections/connection.h"
#include "connections/output_loop.h"

namespace tunneltest {

inline const std::string kFake = FAKE_CLOUDFLARED;

// A listening TCP socket on a loopback address, closed on destruction.
struct Listener {
    int fd = -1;
    int port = 0;

    Listener() = default;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    Listener(Listener&& other) noexcept : fd(other.fd), port(other.port) { other.fd = -1; }
    Listener& operator=(Listener&& other) noexcept {
        std::swap(fd, other.fd);
        std::swap(port, other.port);
        return *this;
    }
    ~Listener() {
        if (fd >= 0) ::close(fd);
    }

    // port 0 picks a free ephemeral port; nullopt when the address is taken.
    static std::optional<Listener> Bind(const std::string& ip, int port) {
        Listener l;
        l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        ::setsockopt(l.fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
        if (::bind(l.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(l.fd, 16) != 0) {
            return std::nullopt;
        }
        socklen_t length = sizeof address;
        ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&address), &length);
        l.port = ntohs(address.sin_port);
        return l;
    }
};

// A loopback port that was free a moment ago.
inline int FreePort(const std::string& ip = "127.0.0.1") { return Listener::Bind(ip, 0)->port; }

inline bool Bindable(const std::string& ip, int port) { return Listener::Bind(ip, port).has_value(); }

// Serialises the tests that depend on the fixed port range from 2000 and the SAP ports, so
// that parallel test processes do not take each other's candidate ports.
struct PortRangeLock {
    int fd;
    PortRangeLock() : fd(::open("/tmp/ztna-test-loopback-ports.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666)) {
        if (fd >= 0) ::flock(fd, LOCK_EX);
    }
    ~PortRangeLock() {
        if (fd >= 0) ::close(fd);
    }
};

// Sets an environment variable for the tunnels started while it lives.
struct EnvVar {
    std::string name;
    EnvVar(std::string n, const std::string& value) : name(std::move(n)) { ::setenv(name.c_str(), value.c_str(), 1); }
    ~EnvVar() { ::unsetenv(name.c_str()); }
};

// Records the destination's status at every refresh of its row.
struct RefreshRecorder {
    struct State {
        std::mutex mutex;
        std::vector<int> statuses;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    void Attach(connections::Connection& connection) {
        auto s = state;
        auto* c = &connection;  // not shared: the callback lives inside the destination
        connection.SetRefresh([s, c] {
            std::lock_guard lock(s->mutex);
            s->statuses.push_back(c->GetStatus());
        });
    }
    std::vector<int> Statuses() const {
        std::lock_guard lock(state->mutex);
        return state->statuses;
    }
};

// What a RecordingFollower was given; the test keeps it while the output thread owns the follower.
struct FollowedOutput {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    int ends = 0;
    std::optional<int> status;
    bool wantsStatus = true;

    // Waits until the end was given; false when `timeout` passed first.
    bool WaitEnd(std::chrono::seconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return ends > 0; });
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

class RecordingFollower : public connections::OutputFollower {
public:
    explicit RecordingFollower(std::shared_ptr<FollowedOutput> out) : out_(std::move(out)) {}
    void Line(std::string line) override {
        std::lock_guard lock(out_->mutex);
        out_->lines.push_back(std::move(line));
    }
    bool WantsExitStatus() const override { return out_->wantsStatus; }
    void End(std::optional<int> waitStatus) override {
        {
            std::lock_guard lock(out_->mutex);
            ++out_->ends;
            out_->status = waitStatus;
        }
        out_->changed.notify_all();
    }

private:
    std::shared_ptr<FollowedOutput> out_;
};

// Starts the threads every tunnel shares (the spawner, the reaper, the output thread), with
// the descriptors they keep for the life of the process, by following a first short program.
inline bool StartSharedTunnelThreads() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    auto process = connections::StartProcess("/bin/true", {}, fds[1]);
    ::close(fds[1]);
    if (!process) {
        ::close(fds[0]);
        return false;
    }
    auto out = std::make_shared<FollowedOutput>();
    return connections::FollowOutput(fds[0], *process, std::make_unique<RecordingFollower>(out)) && out->WaitEnd();
}

inline std::vector<int> OpenDescriptors() {
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        int fd = std::atoi(entry->d_name);
        if (fd != ::dirfd(dir)) fds.push_back(fd);
    }
    ::closedir(dir);
    return fds;
}

}  // namespace tunneltest
