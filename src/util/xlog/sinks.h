// The run's logger and its sinks: console (standard error), plain file, rolling file and the
// remote event collector, each behind its own non-blocking 1000-line ring buffer.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/http/http.h"
#include "util/xlog/buffered_writer.h"
#include "util/xlog/logger.h"

namespace xlog {

struct ConsoleConfig {
    bool noColor = false;
};

struct FileConfig {
    std::string Dirname;  // with its trailing "/"
    std::string Filename;
};

struct RollingConfig {
    std::string Dirname;
    std::string Filename;
    int maxSize = 1;     // megabytes of 1048576 bytes
    int maxBackups = 5;  // rotated files kept
    int maxAge = 0;      // days; 0: rotated files are never removed for their age
};

// Bounds of the collector requests: a hanging collector holds its sink thread at most this long.
struct HttpClient {
    std::chrono::seconds connectTimeout{10};
    std::chrono::seconds totalTimeout{10};
};

// The remote collector; itself a sink: Write posts one event line as JSON.
struct RemoteConfig {
    std::string Url;
    httpx::Headers Headers;
    struct HttpClient HttpClient;

    // On a connection of its own.
    util::Result<size_t> Write(std::string_view bytes) const;
    // On `client`'s connection, which stays open for the next line (the sink's one thread
    // posts every line through one client).
    util::Result<size_t> Write(httpx::Client& client, std::string_view bytes) const;
};

struct Config {
    std::optional<struct ConsoleConfig> ConsoleConfig;
    std::optional<struct FileConfig> FileConfig;
    std::optional<struct RollingConfig> RollingConfig;
    std::optional<struct RemoteConfig> RemoteConfig;
    Level MinLevel = Level::Info;
};

// What to build: the console unless `noConsole`; the rolling file in `rollingDir` when it is
// given (then no plain file), else the plain file at `filePath` when given; the remote sink
// when given.
Config CreateConfig(Level level, bool noConsole, const std::string& rollingDir, const std::string& filePath,
                    const std::optional<struct RemoteConfig>& remote);

// Splits a path at its last "/" into the directory (with the "/") and the file name.
struct FileConfig createFileConfig(const std::string& path);

// The buffered writers behind a created logger, in sink order.
struct Sinks {
    std::vector<std::shared_ptr<BufferedWriter>> writers;

    // Waits until every line logged so far has reached its sink, at most `timeout` overall.
    bool Flush(std::chrono::milliseconds timeout) const;
};

struct Created {
    Logger logger;
    std::shared_ptr<Sinks> sinks;  // empty when the fallback logger was returned
};

// Builds the logger: sinks in the order console, plain file, rolling file, remote, each behind
// its ring buffer, all behind one resilientMultiWriter; the remote sink keeps one connection
// open across its lines. When a file sink cannot be set up, the fallback logger is returned instead.
Created CreateWithSinks(const Config& config);
Logger Create(const Config& config);
// A console-only logger at level info.
Logger Create();

// Writes the same bytes to every writer in order; never fails.
struct resilientMultiWriter {
    std::vector<std::shared_ptr<BufferedWriter>> writers;

    util::Result<size_t> Write(std::string_view bytes) const;
};

// Logs "Falling back to a default logger due to logger setup failure: <error>" through the
// process-wide default logger and returns that logger (JSON lines on standard error).
Logger fallbackLogger(const util::Error& error);

}  // namespace xlog
