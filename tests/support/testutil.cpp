/*
 * Implements the shared test helpers on plain POSIX and filesystem calls. The scope types change
 * the process or the disk in their constructors and undo it in their destructors. The waiting
 * helpers poll against the steady clock, and the FIFO helper builds on WaitFor. LogCapture
 * collects lines under a mutex, and its searches work on a copy taken by Lines.
 */
#include "support/testutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace testutil {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ztna-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real directory name
    // afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is copied before setenv can invalidate the pointer. An empty old_ means the
    // variable was unset, which differs from one set to an empty string.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

size_t ThreadCount() {
    size_t count = 0;
    // A thread can end between being listed and being checked, so vanished entries are not
    // counted.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) count += entry.exists() ? 1 : 0;
    return count;
}

size_t SettledThreadCount() {
    size_t count = ThreadCount();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const size_t now = ThreadCount();
        if (now == count) break;
        count = now;
    }
    return count;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so it runs at least once even with a zero
    // timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

unsigned ModeOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    // The mask drops the file type but keeps the setuid, setgid and sticky bits along with the
    // permissions.
    return st.st_mode & 07777;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool FinishesWithoutAWriter(const std::filesystem::path& fifo, const std::function<void()>& action,
                            std::chrono::milliseconds timeout) {
    std::atomic<bool> done{false};
    std::thread runner([&] {
        action();
        done = true;
    });
    bool finished = WaitFor([&] { return done.load(); }, timeout);
    // A non-blocking open for writing fails while no reader has the FIFO open, so it is retried
    // until the action ends. The runner uses this function's locals by reference and must be
    // joined before returning.
    while (!done) {
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        WaitFor([&] { return done.load(); }, std::chrono::milliseconds(200));
    }
    runner.join();
    return finished;
}

LogCapture::LogCapture(xlog::Level level) : state_(std::make_shared<State>()) {
    // The writer captures its own reference to the state, not this object, so the lines and mutex
    // stay alive as long as the writer does.
    auto state = state_;
    logger_ = xlog::Logger(std::make_shared<const xlog::LineWriter>([state](std::string_view line) {
                               std::lock_guard lock(state->mutex);
                               state->lines.emplace_back(line);
                           }),
                           level);
}

std::vector<std::string> LogCapture::Lines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
}

std::vector<std::string> LogCapture::WithMessage(const std::string& message) const {
    std::string needle;
    xlog::AppendJsonString(needle, message);
    // The closing brace limits matches to lines where the message is the last member of its
    // object.
    needle = "\"message\":" + needle + "}";
    std::vector<std::string> out;
    for (auto& line : Lines()) {
        if (line.find(needle) != std::string::npos) out.push_back(line);
    }
    return out;
}

bool LogCapture::Contains(const std::string& text) const {
    for (auto& line : Lines()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

std::vector<std::string> TerminalControlBytes(std::string_view text, bool lineEnds) {
    std::vector<std::string> found;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Zero marks a byte that cannot start a sequence, such as a stray continuation byte. A
        // missing or wrong continuation byte below also resets the length to zero, which ends that
        // loop.
        size_t length = byte < 0x80                   ? 1
                        : byte >= 0xc2 && byte < 0xe0 ? 2
                        : byte >= 0xe0 && byte < 0xf0 ? 3
                        : byte >= 0xf0 && byte < 0xf5 ? 4
                                                      : 0;
        for (size_t k = 1; k < length; ++k) {
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) length = 0;
        }
        const bool c0 = byte < 0x20 && byte != '\t' && !(lineEnds && byte == '\n');
        // The length check comes first, so the second byte is known to exist. Bytes c2 9b give
        // "byte 194 at 0" and are skipped as a pair.
        const bool c1 = length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0;
        if (c0 || byte == 0x7f || c1 || length == 0)
            found.push_back("byte " + std::to_string(byte) + " at " + std::to_string(i));
        // Malformed input advances by one byte, so a valid character right after a broken sequence
        // is still recognised.
        i += length ? length : 1;
    }
    return found;
}

}  // namespace testutil
