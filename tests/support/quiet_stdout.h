// Standard output goes to /dev/null while a QuietStdout lives: a tunnel echoes every output
// line there, which a test or benchmark of many lines measures but need not show.
// Threads: made and destroyed on one thread; other threads' writes meanwhile are dropped too.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace testutil {

struct QuietStdout {
    int saved;
    QuietStdout() {
        std::fflush(stdout);
        saved = ::dup(STDOUT_FILENO);
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;
};

}  // namespace testutil
