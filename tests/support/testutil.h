// Helpers shared by the tests: a temporary directory sandbox, an environment variable set for a
// scope, waiting for a condition instead of sleeping, and a logger whose lines are captured in
// memory.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/xlog/logger.h"

namespace testutil {

// A fresh directory under the system's temporary directory, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Polls `condition` every few milliseconds until it holds or `timeout` passes.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The threads this process has now. A joined thread may still be listed for a moment after
// the join returns, so a count taken right after one is read with SettledThreadCount.
size_t ThreadCount();
// The thread count once two readings 10 ms apart agree (at most a second).
size_t SettledThreadCount();

std::string ReadFile(const std::filesystem::path& path);
// The permission bits of `path` (0 when it cannot be read).
unsigned ModeOf(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);
// Runs `action`, which may open the FIFO at `fifo` for reading, on a thread of its own. Should it
// still run after `timeout`, a writer opens and closes the FIFO to release it and the result is
// false: a read that blocks fails its test instead of hanging it.
bool FinishesWithoutAWriter(const std::filesystem::path& fifo, const std::function<void()>& action,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Sets (or, with nullopt, unsets) an environment variable and restores the earlier value.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A logger at the given level whose event lines are kept in memory.
class LogCapture {
public:
    explicit LogCapture(xlog::Level level = xlog::Level::Trace);

    const xlog::Logger& logger() const { return logger_; }
    std::vector<std::string> Lines() const;
    // The lines whose JSON "message" member equals `message`.
    std::vector<std::string> WithMessage(const std::string& message) const;
    bool Contains(const std::string& text) const;

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<State> state_;
    xlog::Logger logger_;
};

// The bytes of `text` a terminal would act on, as "byte N at I": C0 controls but tab (and line
// ends where `lineEnds`), DEL, C1 controls (U+0080 to U+009F) and bytes outside well-formed
// UTF-8, which an 8-bit terminal may read as C1 controls.
std::vector<std::string> TerminalControlBytes(std::string_view text, bool lineEnds);

}  // namespace testutil
