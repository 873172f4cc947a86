// ztna-drive SOCKET VERB [ARGS...]: sends one verb to a client built with ZTNA_AUTOMATION
// (src/toolkit/automation.h) and prints its answer, one line of JSON. Exits 0 when the verb
// succeeded, 1 when it failed or no answer came in time, 2 on wrong usage.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

constexpr int kTimeoutSeconds = 30;

// Local failures go to standard output as JSON with the same "ok" field that main reads from an
// answer, so a caller parses one format. The result is main's exit code.
int fail(const std::string& message) {
    std::printf("%s\n", json{{"ok", false}, {"error", message}}.dump().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: ztna-drive SOCKET VERB [ARGS...]\n"
                     "verbs: widgets | tap TEXT [INDEX] | type TEXT | set entry:N TEXT | key NAME |\n"
                     "       close TITLE | wait TEXT SECONDS\n");
        return 2;
    }
    const std::string path = argv[1];
    std::vector<std::string> request(argv + 2, argv + argc);
    // A wait takes its own time on top of the usual one.
    int timeout = kTimeoutSeconds;
    // For example, "wait Ready 10" allows 30 + 10 = 40 seconds. An unreadable number leaves the
    // usual 30, and the request is still sent as typed.
    if (request[0] == "wait" && request.size() == 3) {
        try {
            timeout += std::stoi(request[2]);
        } catch (const std::exception&) {
        }
    }

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that fills the whole field is refused too, since the closing zero needs a byte.
    // Cutting it short would address a different socket.
    if (path.size() >= sizeof address.sun_path) return fail("the socket path is too long");
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return fail("cannot connect to " + path + ": " + std::strerror(errno));
    }
    // The verb and its arguments travel as a JSON array, such as ["tap","OK"]. dump escapes
    // newlines inside strings, so the one added here is the only one and marks the end.
    const std::string line = json(request).dump() + "\n";
    for (size_t sent = 0; sent < line.size();) {
        // send may take only part of the line, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the program.
        const ssize_t n = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return fail(std::string("cannot send the request: ") + std::strerror(errno));
        sent += static_cast<size_t>(n);
    }

    std::string answer;
    // Fixed once for the whole answer, so a client that sends small pieces cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    while (answer.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        // The remaining time is tested first because poll treats a negative timeout as no limit.
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return fail("no answer in time");
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return fail("the client closed the connection without an answer");
        answer.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    // Anything received after the first newline is dropped.
    answer.resize(answer.find('\n'));
    // The last argument turns off exceptions, so bad input yields a discarded value to test.
    json parsed = json::parse(answer, nullptr, false);
    if (parsed.is_discarded()) return fail("the answer is not JSON: " + answer);
    std::printf("%s\n", parsed.dump().c_str());
    // An answer object without an "ok" field counts as a failure.
    return parsed.value("ok", false) ? 0 : 1;
}
