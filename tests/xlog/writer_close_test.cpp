// Closing a buffered writer ends its sink thread: the destructor returns only once the thread
// has handed the last line to the sink and is gone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/testutil.h"
#include "util/xlog/buffered_writer.h"

namespace {

std::atomic<int> endedSinkThreads{0};

// Lives once per thread that calls the sink; its destructor runs when that thread ends.
struct SinkThreadMark {
    ~SinkThreadMark() { ++endedSinkThreads; }
};

// Whether thread `tid` of this process is asleep (blocked in a wait).
bool asleep(pid_t tid) {
    std::string stat = testutil::ReadFile("/proc/self/task/" + std::to_string(tid) + "/stat");
    auto end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

// The sink holds its first line until the closing thread waits in the destructor, so 199 lines
// are still in the ring when the writer closes; a destructor that does not wait never lets it go.
TEST(BufferedWriterClose, DestructorJoinsTheSinkThreadAfterTheLastLine) {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    bool held = false;
    std::vector<std::string> lines;
    const auto openGate = [&] {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    };
    const int before = endedSinkThreads.load();
    const pid_t closer = ::gettid();
    std::atomic<bool> closing{false}, closed{false};
    std::thread opener;
    {
        xlog::BufferedWriter writer([&](std::string_view bytes) -> util::Result<size_t> {
            thread_local SinkThreadMark mark;
            std::unique_lock lock(mutex);
            held = !open;
            opened.wait(lock, [&] { return open; });
            lines.emplace_back(bytes);
            return bytes.size();
        });
        writer.Write("line 0\n");
        ASSERT_TRUE(testutil::WaitFor([&] {
            std::lock_guard lock(mutex);
            return held;
        }));
        for (int i = 1; i < 200; ++i) writer.Write("line " + std::to_string(i) + "\n");
        opener = std::thread([&] {
            while (!closing) std::this_thread::yield();
            if (testutil::WaitFor([&] { return closed || asleep(closer); }) && !closed) openGate();
        });
        closing = true;
    }
    const int endedAtClose = endedSinkThreads.load();
    closed = true;
    opener.join();
    openGate();  // lets a sink thread that was not waited for finish
    EXPECT_EQ(endedAtClose, before + 1);
    ASSERT_TRUE(testutil::WaitFor([&] {
        std::lock_guard lock(mutex);
        return lines.size() == 200u;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(lines.back(), "line 199\n");
}

}  // namespace
