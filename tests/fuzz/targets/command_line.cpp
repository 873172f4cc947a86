// The command-line parsing of every command and flag, through the client's own Main: the input
// split at NUL bytes is the argument list. The commands that read or write the user's files
// (export, import, generate-connections) are left out of the fuzzed runs: they would act on the
// real home folder; their parsing is the same CLI11 path as the rest. "gui" ends in a recorder.
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.h"
#include "fuzz_check.h"

namespace {

bool touchesFiles(std::string argument) {
    for (char& c : argument) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return argument.find("export") != std::string::npos || argument.find("import") != std::string::npos ||
           argument.find("generate") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Help and errors go to the terminal; a run prints thousands.
    if (!std::getenv("ZTNA_FUZZ_VERBOSE")) {
        std::freopen("/dev/null", "w", stdout);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> arguments{"ztna"};
    if (!input.empty()) {
        size_t from = 0;
        for (;;) {
            size_t nul = input.find('\0', from);
            arguments.emplace_back(input.substr(from, nul == std::string_view::npos ? nul : nul - from));
            if (nul == std::string_view::npos) break;
            from = nul + 1;
        }
    }
    for (const auto& argument : arguments)
        if (touchesFiles(argument)) return -1;  // not kept in the corpus
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int guiRuns = 0;
    int status = commands::Main(static_cast<int>(arguments.size()), argv.data(),
                                [&guiRuns](const commands::GuiRequest&) -> util::Result<void> {
                                    ++guiRuns;
                                    return {};
                                });
    fuzz::Check(status == 0 || status == 1, "an exit status other than 0 or 1");
    fuzz::Check(guiRuns <= 1, "gui ran more than once");
    if (guiRuns == 1) fuzz::Check(status == 0, "gui ran yet the status is a failure");
    return 0;
}
