// Closing a buffered writer ends its sink thread: the destructor returns only once the thread
// has handed the last line to the sink and is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "util/xlog/buffered_writer.h"

namespace {

std::atomic<int> endedSinkThreads{0};

// Lives once per thread that calls the sink; its destructor runs when that thread ends.
struct SinkThreadMark {
    ~SinkThreadMark() { ++endedSinkThreads; }
};

TEST(BufferedWriterClose, DestructorJoinsTheSinkThreadAfterTheLastLine) {
    std::mutex mutex;
    std::vector<std::string> lines;
    const int before = endedSinkThreads.load();
    {
        xlog::BufferedWriter writer([&](std::string_view bytes) -> util::Result<size_t> {
            thread_local SinkThreadMark mark;
            std::lock_guard lock(mutex);
            lines.emplace_back(bytes);
            return bytes.size();
        });
        for (int i = 0; i < 200; ++i) writer.Write("line " + std::to_string(i) + "\n");
    }
    EXPECT_EQ(endedSinkThreads.load(), before + 1);
    std::lock_guard lock(mutex);
    ASSERT_EQ(lines.size(), 200u);
    EXPECT_EQ(lines.back(), "line 199\n");
}

}  // namespace
