// The tunnel output path as the client runs it: a real process (a script that prints the input)
// started by runCloudflare, its output turned into lines by the output thread, and each line
// given to the failure classifier the tunnel watch uses. Lines must come out as written (split at
// "\n", a "\r" before it dropped, a last line without "\n" kept, a line over the limit cut and
// marked); every failure has words.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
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

// Takes the lines on the output thread and hands them over at the end, with the exit status.
struct Collected {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::vector<std::string> lines;
    std::optional<int> status;
};

class Collector : public connections::OutputFollower {
public:
    explicit Collector(std::shared_ptr<Collected> out) : out_(std::move(out)) {}
    void Line(std::string line) override { lines_.push_back(std::move(line)); }
    bool WantsExitStatus() const override { return true; }
    void End(std::optional<int> waitStatus) override {
        {
            std::lock_guard lock(out_->mutex);
            out_->lines = std::move(lines_);
            out_->status = waitStatus;
            out_->done = true;
        }
        out_->ended.notify_all();
    }

private:
    std::shared_ptr<Collected> out_;
    std::vector<std::string> lines_;
};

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
    auto out = std::make_shared<Collected>();
    auto tunnel = connections::runCloudflare(quiet, program, "fuzz-rdp.orvane.example", "127.0.0.1", "3389", "rdp",
                                             false, std::make_unique<Collector>(out));
    if (!tunnel) fuzz::Fail("the tunnel program did not start", tunnel.error().message);
    {
        std::unique_lock lock(out->mutex);
        if (!out->ended.wait_for(lock, std::chrono::seconds(10), [&] { return out->done; }))
            fuzz::Fail("the output did not end");
    }
    const std::vector<std::string>& lines = out->lines;
    const std::optional<int> status = out->status;
    connections::FailureClassifier classifier;
    for (const std::string& line : lines) classifier.Line(line);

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
