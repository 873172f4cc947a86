// Runs a piece of a test where new threads cannot be had, to follow the paths taken when a
// helper thread cannot be started. Without sanitizers only: they reserve address space
// beyond any small limit.
#pragma once

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "support/testutil.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZTNA_ADDRESS_SPACE_LIMITS_WORK 0
#else
#define ZTNA_ADDRESS_SPACE_LIMITS_WORK 1
#endif

namespace threadroom {

// The address space of this process in bytes (VmSize), 0 when unknown.
inline size_t AddressSpaceInUse() {
    std::string status = testutil::ReadFile("/proc/self/status");
    auto at = status.find("VmSize:");
    return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 7, nullptr, 10) * 1024;
}

// Runs `body` in a forked copy of this test in which only `threads` more threads can be
// started, and returns its result (0 for success; 3 when it threw, 128 + n when signal n
// ended it, 10 to 13 when the copy could not be set up). The copy keeps the limit to itself.
inline int WithRoomForThreads(int threads, const std::function<int()>& body) {
    constexpr size_t kStack = size_t{256} << 20;
    const size_t inUse = AddressSpaceInUse();
    if (inUse == 0) return 11;
    pid_t copy = ::fork();
    if (copy < 0) return 12;
    if (copy == 0) {
        // New threads ask for stacks larger than those cached from ended threads, so each one
        // needs fresh address space; the limit leaves a little room for the rest.
        pthread_attr_t attr;
        if (::pthread_attr_init(&attr) != 0 || ::pthread_attr_setstacksize(&attr, kStack) != 0 ||
            ::pthread_setattr_default_np(&attr) != 0)
            ::_exit(10);
        const size_t room = inUse + static_cast<size_t>(threads) * kStack + (size_t{16} << 20);
        rlimit limit{room, room};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(10);
        int code = 3;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    if (::waitpid(copy, &status, 0) != copy) return 13;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace threadroom
