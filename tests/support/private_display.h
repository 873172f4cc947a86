// An X server of a test's own (Xvfb), for tests that draw for real and take a screenshot.
//
// The server runs on a display number that no other server holds (neither its socket nor its
// lock file exists) and reports that number on a pipe once it accepts clients. It runs without
// resets: a reset would write the number again into the pipe, which is closed by then, and the
// signal would end the server. Two tests starting at the same moment may pick the same number;
// the loser ends before reporting, and the next free number is tried.
//
// Threads: made and destroyed on one thread. Destruction kills and reaps the server.
#pragma once

#include <sys/types.h>

#include <string>

namespace testutil {

class PrivateDisplay {
public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // False when Xvfb is not installed: the test skips itself.
    static bool Installed();
    // ":N" once the server accepts clients; empty when it could not be started.
    const std::string& Name() const { return name_; }

private:
    bool start(int number);
    void stop();

    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace testutil
