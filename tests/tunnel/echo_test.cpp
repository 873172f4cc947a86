// The echo of tunnel output on standard output, seen from outside: a stand-in client
// (echo_child.cpp) with a real tunnel of the fake tunnel program, its standard output a pipe
// that this test reads or leaves alone.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/testutil.h"
#include "tunnel/tunnel_fixture.h"

extern char** environ;

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using tunneltest::EnvVar;

namespace {

constexpr long kFloodLines = 100000;  // some 11 MB: far more than a pipe and the echo hold
const std::string kLastFloodLine = "flood line 99999 of 100000";

class EchoChild {
public:
    EchoChild() {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        char* argv[] = {const_cast<char*>(ECHO_CHILD), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        // Default signals, whatever this test was started with.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        if (::posix_spawn(&pid_, ECHO_CHILD, &actions, &attr, argv, environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
    }
    ~EchoChild() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {in_, out_, err_}) {
            if (fd >= 0) ::close(fd);
        }
    }
    EchoChild(const EchoChild&) = delete;
    EchoChild& operator=(const EchoChild&) = delete;

    pid_t Pid() const { return pid_; }

    // The next line it reports on standard error; nullopt when none came within `timeout`.
    std::optional<std::string> Report(std::chrono::milliseconds timeout = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto end = reports_.find('\n'); end != std::string::npos) {
                std::string line = reports_.substr(0, end);
                reports_.erase(0, end + 1);
                return line;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{err_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buffer[4096];
            ssize_t n = ::read(err_, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            reports_.append(buffer, static_cast<size_t>(n));
        }
    }

    // Whether its captured output holds `text`; nullopt when it did not answer.
    std::optional<bool> Has(const std::string& text) {
        const std::string command = "has " + text + "\n";
        if (::write(in_, command.data(), command.size()) != static_cast<ssize_t>(command.size())) return std::nullopt;
        auto answer = Report();
        if (!answer) return std::nullopt;
        return *answer == "yes";
    }

    // Asks until its captured output holds `text`; false when it stopped answering or the
    // text never came. The bound is generous: 11 MB through a sanitizer build on a busy host
    // took over a minute. Each question searches the whole capture while the output waits, so
    // they come less often the longer the wait: asked every 20 ms, they slowed the capture they
    // waited for.
    bool WaitCaptured(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + 180s;
        auto pause = 20ms;
        while (std::chrono::steady_clock::now() < deadline) {
            auto has = Has(text);
            if (!has) return false;
            if (*has) return true;
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(500));
        }
        return false;
    }

    // Reads its standard output until it holds `text` (true) or `timeout` passed.
    bool ReadOutputUntil(const std::string& text, std::chrono::milliseconds timeout = 180s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (output_.find(text) == std::string::npos) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[65536];
            ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) return false;
            output_.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    const std::string& Output() const { return output_; }

    // Waits for it to end; its wait status, or nullopt while it still runs after `timeout`.
    std::optional<int> WaitEnd(std::chrono::milliseconds timeout = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!status_) {
            int status = 0;
            pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                status_ = status;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(10ms);
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string reports_, output_;
    std::optional<int> status_;
};

TEST(TunnelEcho, AStandardOutputNobodyReadsNeitherHoldsTheClientNorItsExit) {
    EnvVar flood("FAKE_TUNNEL_FLOOD", std::to_string(kFloodLines));
    EchoChild client;
    ASSERT_GT(client.Pid(), 0);
    ASSERT_EQ(client.Report(), "ready");

    // Every line is captured and the client answers, although its echo has long filled the pipe.
    EXPECT_TRUE(client.WaitCaptured(kLastFloodLine));

    ::kill(client.Pid(), SIGTERM);
    EXPECT_EQ(client.Report(), "ended");
    auto status = client.WaitEnd();
    ASSERT_TRUE(status) << "the client did not end on SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

TEST(TunnelEcho, OnceStandardOutputIsReadAgainItTellsHowManyLinesWereDropped) {
    EnvVar flood("FAKE_TUNNEL_FLOOD", std::to_string(kFloodLines));
    EchoChild client;
    ASSERT_GT(client.Pid(), 0);
    ASSERT_EQ(client.Report(), "ready");
    ASSERT_TRUE(client.WaitCaptured(kLastFloodLine));

    ASSERT_TRUE(client.ReadOutputUntil(kLastFloodLine + " ")) << client.Output().size();
    const std::string& output = client.Output();
    // Each line was either echoed whole or counted as dropped; a note may come more than once,
    // as the echo may fall behind before the pipe fills.
    const std::regex note(R"((?:^|\n)\[(\d+) lines dropped: standard output did not take them\]\n)");
    long dropped = 0;
    for (std::sregex_iterator it(output.begin(), output.end(), note), end; it != end; ++it)
        dropped += std::stol((*it)[1]);
    EXPECT_GT(dropped, 0) << output.substr(0, 2000);
    auto count = [&](const std::string& text) {
        long found = 0;
        for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++found;
        return found;
    };
    // The listener line comes before the flood: the echo may drop it too when the flood fills
    // the ring before its thread has written anything.
    EXPECT_EQ(count(" DBG flood line ") + count(" INF Start Websocket listener host=") + dropped, kFloodLines + 1);
    EXPECT_THAT(testutil::TerminalControlBytes(output, true), ::testing::IsEmpty());
}

// What a tunnel prints reaches the terminal with every control character escaped.
TEST(TunnelEcho, ControlCharactersReachTheTerminalEscaped) {
    const std::string hostile =
        "clear\x1b[2J\x1b[H screen\n"
        "title\x1b]0;owned\x07 set\n"
        "clipboard\x1b]52;c;ZWNobyBoaQ==\x1b\\ write\n"
        "status\x1b[6n report\n"
        "c1\xc2\x9b"
        "31m csi\n"
        "lone\x9b"
        "31m byte\n"
        "del\x7f and\ttab\n"
        "bell\x07 backspace\x08 carriage\rreturn\n"
        "after the hostile lines\n";
    EnvVar output("FAKE_TUNNEL_OUTPUT", hostile);
    EchoChild client;
    ASSERT_GT(client.Pid(), 0);
    ASSERT_EQ(client.Report(), "ready");

    ASSERT_TRUE(client.ReadOutputUntil("after the hostile lines\n")) << client.Output();
    const std::string& echoed = client.Output();
    EXPECT_THAT(testutil::TerminalControlBytes(echoed, true), ::testing::IsEmpty()) << echoed;
    for (const char* shown :
         {"clear\\x1b[2J\\x1b[H screen\n", "title\\x1b]0;owned\\x07 set\n",
          "clipboard\\x1b]52;c;ZWNobyBoaQ==\\x1b\\ write\n", "status\\x1b[6n report\n", "c1\\u009b31m csi\n",
          "lone\\x9b31m byte\n", "del\\x7f and\ttab\n", "bell\\x07 backspace\\x08 carriage\\rreturn\n"}) {
        EXPECT_THAT(echoed, HasSubstr(shown));
    }
    // The capture keeps the bytes as they came; only the terminal gets the escapes.
    EXPECT_EQ(client.Has("status\x1b[6n report"), true);
    ::kill(client.Pid(), SIGTERM);
    EXPECT_TRUE(client.WaitEnd());
}

}  // namespace
