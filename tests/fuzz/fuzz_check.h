// A broken property in a fuzz target: print what broke and abort, which libFuzzer records as a
// crash with its reproducer and the corpus replay as a failed test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void Fail(std::string_view what, std::string_view detail = {}) {
    // Written as bytes: the detail may hold NUL bytes, and a default view has no data pointer.
    std::fputs("property broken: ", stderr);
    std::fwrite(what.data(), 1, what.size(), stderr);
    std::fputc('\n', stderr);
    std::fwrite(detail.data(), 1, detail.size(), stderr);
    std::fputc('\n', stderr);
    std::abort();
}

inline void Check(bool ok, std::string_view what, std::string_view detail = {}) {
    if (!ok) Fail(what, detail);
}

}  // namespace fuzz
