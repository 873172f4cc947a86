// The tunnel output path as the client runs it: a real process (a script that prints the input)
// started by runCloudflare, its output turned into lines by the reader thread, and each line
// given to the failure classifier the watchdog uses. Lines must come out as written (split at
// "\n", a "\r" before it dropped, a last line without "\n" kept, a line over the limit cut and
// marked); every failure has words.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connections/failure_cause.h"
#include "connections/tunnel.h"
#include "fuzz_check.h"

namespace {

std::string folder, inputPath, program;

std::vector<std::string> expectedLines(std::string_view input) {
    std::vector<std::string> lines;
    while (!input.empty()) {
        size_t end = input.find('\n');
        std::string line(input.substr(0, end));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (end != std::string_view::npos || !line.empty()) lines.push_back(std::move(line));
        if (end == std::string_view::npos) break;
        input.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/ztna-fuzz-tunnel-XXXXXX";
    if (!::mkdtemp(pattern)) fuzz::Fail("mkdtemp failed");
    folder = pattern;
    inputPath = folder + "/input";
    program = folder + "/tunnel";
    std::ofstream(program) << "#!/bin/sh\nexec cat " << inputPath << "\n";
    ::chmod(program.c_str(), 0700);
    std::atexit([] {
        ::unlink(inputPath.c_str());
        ::unlink(program.c_str());
        ::rmdir(folder.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::ofstream(inputPath, std::ios::binary | std::ios::trunc)
        .write(input.data(), static_cast<std::streamsize>(size));

    static const xlog::Logger quiet(std::make_shared<const xlog::LineWriter>([](std::string_view) {}),
                                    xlog::Level::Error);
    auto tunnel =
        connections::runCloudflare(quiet, program, "fuzz-rdp.orvane.example", "127.0.0.1", "3389", "rdp", false);
    if (!tunnel) fuzz::Fail("the tunnel program did not start", tunnel.error().message);

    connections::FailureClassifier classifier;
    std::vector<std::string> lines;
    while (auto line = tunnel->Stream->Receive()) {
        classifier.Line(*line);
        lines.push_back(std::move(*line));
    }
    std::optional<int> status;
    if (tunnel->Cmd->Wait(std::chrono::seconds(10))) status = tunnel->Cmd->WaitStatus();

    // One line out per line written; one over the reader's limit is cut there and marked.
    const std::vector<std::string> expected = expectedLines(input);
    fuzz::Check(lines.size() == expected.size(), "output lines lost or added");
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string want = expected[i];
        if (want.size() > connections::kMaxLineLength) {
            want.resize(connections::kMaxLineLength);
            want += connections::kLineCutMarker;
        }
        fuzz::Check(lines[i] == want, "an output line differs from what the program wrote", lines[i]);
    }

    for (bool stopped : {false, true}) {
        connections::FailureCause cause = classifier.End(status, stopped);
        fuzz::Check(cause.Failed() == !cause.Text.empty(), "a failure without words, or words without a failure",
                    cause.Text);
    }
    fuzz::Check(classifier.Cause().Failed() == !classifier.Cause().Text.empty(), "a cause without words");
    return 0;
}
