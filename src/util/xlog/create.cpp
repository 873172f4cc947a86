/*
 * Builds a logger from a set of options: each enabled sink gets its own BufferedWriter, and a line
 * given to the logger is passed to them in turn. CreateConfig maps start-up choices to a Config;
 * CreateWithSinks then sets up the console, single-file, rolling and remote sinks in that order. A
 * file sink that cannot be set up ends this early with the default logger and null sinks.
 */
#include <cstdlib>
#include <mutex>

#include "util/xlog/console.h"
#include "util/xlog/file_writer.h"
#include "util/xlog/sinks.h"

namespace xlog {

namespace {

// Lines still in the local sinks' rings reach them before the process ends (bounded, so a
// stuck terminal cannot hold the exit). The remote sink is not waited for.
void flushAtExit() {
    static std::once_flag once;
    // CreateWithSinks comes through here on each call; the flag keeps it to one exit handler.
    std::call_once(once, [] { std::atexit([] { FlushAll(std::chrono::seconds(1)); }); });
}

}  // namespace

struct FileConfig createFileConfig(const std::string& path) {
    struct FileConfig config;
    auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        config.Filename = path;
    } else {
        // The slash stays with the directory, so "/app.log" splits into "/" and "app.log", not
        // into an empty directory, which would mean the current one.
        config.Dirname = path.substr(0, slash + 1);
        config.Filename = path.substr(slash + 1);
    }
    return config;
}

Config CreateConfig(Level level, bool noConsole, const std::string& rollingDir, const std::string& filePath,
                    const std::optional<struct RemoteConfig>& remote) {
    Config config;
    if (!noConsole) config.ConsoleConfig = xlog::ConsoleConfig{.noColor = false};
    // A rolling directory wins over a file path. RollingWriter's limit becomes 1 * 1048576 bytes,
    // and maxAge 0 turns off removal by age, leaving only the limit of five backups.
    if (!rollingDir.empty()) {
        config.RollingConfig =
            xlog::RollingConfig{.Dirname = rollingDir, .Filename = "log", .maxSize = 1, .maxBackups = 5, .maxAge = 0};
    } else if (!filePath.empty()) {
        config.FileConfig = createFileConfig(filePath);
    }
    config.RemoteConfig = remote;
    config.MinLevel = level;
    return config;
}

util::Result<size_t> resilientMultiWriter::Write(std::string_view bytes) const {
    // Each result is dropped, so a failing sink does not keep the line from the ones after it.
    for (const auto& writer : writers) writer->Write(bytes);
    return bytes.size();
}

bool Sinks::Flush(std::chrono::milliseconds timeout) const {
    // One deadline covers all writers: of 1000 ms, a first flush that takes 700 leaves 300 for the
    // second. Past the deadline the remaining writers are still asked, with a zero timeout.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool all = true;
    for (const auto& writer : writers) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        all &= writer->Flush(left.count() > 0 ? left : std::chrono::milliseconds(0));
    }
    return all;
}

Logger fallbackLogger(const util::Error& error) {
    Default().Error("Falling back to a default logger due to logger setup failure: " + error.message);
    return Default();
}

Created CreateWithSinks(const Config& config) {
    flushAtExit();
    auto sinks = std::make_shared<Sinks>();
    if (config.ConsoleConfig) {
        sinks->writers.push_back(NewConsoleSink(config.ConsoleConfig->noColor));
    }
    if (config.FileConfig) {
        auto file = createFileWriter(*config.FileConfig);
        if (!file) return Created{fallbackLogger(file.error()), nullptr};
        std::shared_ptr<FileWriter> writer = *file;
        sinks->writers.push_back(
            std::make_shared<BufferedWriter>([writer](std::string_view bytes) { return writer->Write(bytes); }));
    }
    if (config.RollingConfig) {
        auto rolling = createRollingLogger(*config.RollingConfig);
        if (!rolling) return Created{fallbackLogger(rolling.error()), nullptr};
        std::shared_ptr<RollingWriter> writer = *rolling;
        sinks->writers.push_back(
            std::make_shared<BufferedWriter>([writer](std::string_view bytes) { return writer->Write(bytes); }));
    }
    if (config.RemoteConfig) {
        struct RemoteConfig remote = *config.RemoteConfig;
        // One connection for the sink's lifetime, not a new one (and a TLS handshake) per line;
        // only the sink's thread uses it.
        auto client = std::make_shared<httpx::Client>();
        sinks->writers.push_back(std::make_shared<BufferedWriter>(
            [remote, client](std::string_view bytes) { return remote.Write(*client, bytes); },
            BufferedWriter::kCapacity, /*flushAtExit=*/false));
    }
    // The logger's output owns the writers through this copy of the list, so Create can discard
    // the Sinks handle and still return a working logger.
    auto multi = std::make_shared<resilientMultiWriter>(resilientMultiWriter{sinks->writers});
    auto output = std::make_shared<const LineWriter>([multi](std::string_view line) { (void)multi->Write(line); });
    return Created{Logger(std::move(output), config.MinLevel), std::move(sinks)};
}

Logger Create(const Config& config) { return CreateWithSinks(config).logger; }

Logger Create() {
    Config config;
    config.ConsoleConfig = xlog::ConsoleConfig{};
    config.MinLevel = Level::Info;
    return Create(config);
}

}  // namespace xlog
