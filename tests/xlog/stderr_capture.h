// Sends this process's standard error (descriptor 2) to a file while alive, so a test can read
// what the console sink and the default logger wrote.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "support/testutil.h"

namespace testcollector {

class StderrCapture {
public:
    StderrCapture() : path_(dir_ / "stderr") {
        saved_ = ::dup(STDERR_FILENO);
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() { Restore(); }

    // Puts the original standard error back; Text() still reads what was captured.
    void Restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

    std::string Text() const { return testutil::ReadFile(path_); }

private:
    testutil::TempDir dir_;
    std::filesystem::path path_;
    int saved_ = -1;
};

}  // namespace testcollector
