// Tunnels end with the client, whatever ends it: a stand-in client (exit_child) starts tunnels
// through the real start path, is ended by a signal, and no tunnel may keep running or keep
// its port. This test adopts the orphans (child subreaper), so a tunnel that outlives the
// client becomes its child and is reaped, and killed, here.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/testutil.h"
#include "tunnel/tunnel_fixture.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

struct Tunnel {
    pid_t pid = -1;
    int port = 0;
};

// Orphans of this process's descendants become its children while this lives.
struct AdoptOrphans {
    AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// The stand-in client with its standard output on a pipe.
class ExitChild {
public:
    explicit ExitChild(const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<std::string> words = {EXIT_CHILD};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        // Default signals, whatever this test was started with (a shell ignores SIGINT for
        // background jobs).
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        if (::posix_spawn(&pid_, EXIT_CHILD, &actions, &attr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~ExitChild() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    ExitChild(const ExitChild&) = delete;
    ExitChild& operator=(const ExitChild&) = delete;

    pid_t Pid() const { return pid_; }

    // Reads its output until a line equal to `line` came (true), or the output ended or
    // `timeout` passed (false).
    bool ReadUntil(const std::string& line, std::chrono::milliseconds timeout = 60s) { return read(line, timeout); }

    // Reads the rest of its output, until every writer has closed it.
    void ReadToEnd(std::chrono::milliseconds timeout = 30s) { read(std::nullopt, timeout); }

    // Its whole output: what it reports, and the tunnels' output it echoes.
    const std::string& Output() const { return output_; }

    // The words after `tag` on each of its report lines "<tag> ...".
    std::vector<std::vector<std::string>> Reports(const std::string& tag) const {
        std::vector<std::vector<std::string>> reports;
        std::istringstream lines(output_);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string word;
            if (!(words >> word) || word != tag) continue;
            reports.emplace_back();
            while (words >> word) reports.back().push_back(word);
        }
        return reports;
    }

    std::vector<Tunnel> Tunnels() const {
        std::vector<Tunnel> tunnels;
        for (const auto& words : Reports("tunnel")) {
            if (words.size() == 2) tunnels.push_back({std::stoi(words[0]), std::stoi(words[1])});
        }
        return tunnels;
    }

    // Its wait status once it has ended, waiting at most `timeout`.
    std::optional<int> Ended(std::chrono::milliseconds timeout = 30s) {
        if (!status_) {
            int status = 0;
            if (testutil::WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout)) status_ = status;
        }
        return status_;
    }

private:
    bool read(const std::optional<std::string>& line, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (line && ("\n" + output_).find("\n" + *line + "\n") != std::string::npos) return true;
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) return false;
            output_.append(buffer, static_cast<size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
    std::optional<int> status_;
};

// Gone: reaped here as an adopted orphan, or already reaped by its parent.
bool gone(pid_t pid) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

bool refused(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
    ::close(fd);
    return result;
}

// No tunnel process left and every port free again, within a bounded wait. Whatever a failed
// check left running is killed and reaped.
void expectTunnelsEnded(const std::vector<Tunnel>& tunnels) {
    std::vector<pid_t> left;
    for (const auto& t : tunnels) {
        if (!testutil::WaitFor([&] { return gone(t.pid); })) left.push_back(t.pid);
    }
    EXPECT_EQ(left.size(), 0u) << "of " << tunnels.size() << " tunnels still running";
    for (const auto& t : tunnels) {
        EXPECT_TRUE(testutil::WaitFor([&] { return refused(t.port) && tunneltest::Bindable("127.0.0.1", t.port); }))
            << "port " << t.port << " still held";
    }
    for (pid_t pid : left) {
        if (::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
}

std::set<pid_t> pidsOf(const std::vector<Tunnel>& tunnels) {
    std::set<pid_t> pids;
    for (const auto& t : tunnels) pids.insert(t.pid);
    return pids;
}

// The pids of the "ended" lines.
std::set<pid_t> endedPids(const ExitChild& client) {
    std::set<pid_t> pids;
    for (const auto& words : client.Reports("ended")) {
        for (const auto& word : words) pids.insert(std::stoi(word));
    }
    return pids;
}

// A SIGKILL is on its way to `pid` (pending for the process or one of its threads).
bool killPending(pid_t pid) {
    std::istringstream status(testutil::ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("SigPnd:") && !line.starts_with("ShdPnd:")) continue;
        if (std::strtoull(line.c_str() + 7, nullptr, 16) & (1ULL << (SIGKILL - 1))) return true;
    }
    return false;
}

constexpr int kTunnels = 4;

// How the client takes the termination signals.
enum class Watch {
    None,       // their default action
    NoHandler,  // the watcher as main() installs it, no handler (the commands but gui)
    Handler,    // the watcher and a handler that starts an orderly exit (the gui command)
};

struct Ending {
    std::string name;
    int signal;
    Watch watch;
};

void PrintTo(const Ending& e, std::ostream* out) { *out << e.name; }

class TunnelExit : public ::testing::TestWithParam<Ending> {};

TEST_P(TunnelExit, NoTunnelOutlivesTheClient) {
    const Ending& e = GetParam();
    AdoptOrphans adopt;
    testutil::TempDir dir;
    const std::string logFile = (dir / "client.log").string();
    std::vector<std::string> args = {"tunnels", std::to_string(kTunnels)};
    if (e.watch == Watch::Handler) args.insert(args.end(), {"watch", logFile});
    if (e.watch == Watch::NoHandler) args.push_back("watch-only");
    ExitChild client(args);
    ASSERT_GT(client.Pid(), 0);
    ASSERT_TRUE(client.ReadUntil("ready")) << client.Output();
    const auto tunnels = client.Tunnels();
    ASSERT_EQ(tunnels.size(), static_cast<size_t>(kTunnels));

    ASSERT_EQ(::kill(client.Pid(), e.signal), 0);
    auto status = client.Ended();
    ASSERT_TRUE(status) << "the client did not end";
    if (e.watch == Watch::Handler && e.signal != SIGKILL) {
        // An orderly exit: the client itself ended and reaped its tunnels, and flushed its log.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
        client.ReadToEnd();
        EXPECT_EQ(endedPids(client), pidsOf(tunnels)) << client.Output();
        EXPECT_NE(testutil::ReadFile(logFile).find("\"message\":\"ended "), std::string::npos);
    } else {
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == e.signal) << "wait status " << *status;
    }
    expectTunnelsEnded(tunnels);
}

INSTANTIATE_TEST_SUITE_P(Signals, TunnelExit,
                         ::testing::Values(Ending{"Kill", SIGKILL, Watch::Handler},
                                           Ending{"Terminate", SIGTERM, Watch::Handler},
                                           Ending{"Interrupt", SIGINT, Watch::Handler},
                                           Ending{"Hangup", SIGHUP, Watch::Handler},
                                           Ending{"TerminateWithoutHandler", SIGTERM, Watch::NoHandler},
                                           Ending{"TerminateUnwatched", SIGTERM, Watch::None}),
                         [](const auto& test) { return test.param.name; });

// An exit that does not get on (the interface stuck) is cut short by a second signal, which
// ends the client by that signal at once.
TEST(TunnelExitStuck, ASecondSignalEndsTheClientAtOnce) {
    AdoptOrphans adopt;
    testutil::TempDir dir;
    ExitChild client({"tunnels", std::to_string(kTunnels), "watch", (dir / "client.log").string(), "stall"});
    ASSERT_TRUE(client.ReadUntil("ready")) << client.Output();
    const auto tunnels = client.Tunnels();
    ASSERT_EQ(tunnels.size(), static_cast<size_t>(kTunnels));

    ASSERT_EQ(::kill(client.Pid(), SIGTERM), 0);
    ASSERT_TRUE(client.ReadUntil("quitting")) << client.Output();
    ASSERT_EQ(::kill(client.Pid(), SIGINT), 0);
    auto status = client.Ended();
    ASSERT_TRUE(status) << "the client did not end";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << "wait status " << *status;
    expectTunnelsEnded(tunnels);
}

// Only tunnels are tied to the client: what the launchers start (the opener, client
// applications) runs on after it.
TEST(TunnelExitLaunch, ProgramsStartedWithoutSupervisionOutliveTheClient) {
    AdoptOrphans adopt;
    ExitChild client({"launch"});
    ASSERT_TRUE(client.ReadUntil("ready")) << client.Output();
    ASSERT_EQ(client.Reports("supervised").size(), 1u);
    ASSERT_EQ(client.Reports("plain").size(), 1u);
    const pid_t supervised = std::stoi(client.Reports("supervised")[0].at(0));
    const pid_t plain = std::stoi(client.Reports("plain")[0].at(0));
    auto status = client.Ended();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;

    // Both are this test's children now. The supervised one got its parent-death signal...
    int supervisedStatus = 0;
    const bool supervisedEnded =
        testutil::WaitFor([&] { return ::waitpid(supervised, &supervisedStatus, WNOHANG) == supervised; });
    EXPECT_TRUE(supervisedEnded) << "the supervised child outlived the client";
    if (supervisedEnded) {
        EXPECT_TRUE(WIFSIGNALED(supervisedStatus) && WTERMSIG(supervisedStatus) == SIGKILL);
    }
    // ...the plain one got none: the client's threads are all gone, so any such signal would
    // already be pending or done.
    const bool plainRuns = ::waitpid(plain, nullptr, WNOHANG) == 0;
    EXPECT_TRUE(plainRuns) << "the plain child ended with the client";
    EXPECT_FALSE(killPending(plain));

    if (!supervisedEnded && ::kill(supervised, SIGKILL) == 0) ::waitpid(supervised, nullptr, 0);
    if (plainRuns && ::kill(plain, SIGKILL) == 0) ::waitpid(plain, nullptr, 0);
}

}  // namespace
