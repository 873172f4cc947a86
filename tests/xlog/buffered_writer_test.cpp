#include "util/xlog/buffered_writer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/testutil.h"
#include "util/xlog/sinks.h"

namespace {

// A sink that records lines and, while closed, holds the first line it gets (the line the
// sink's thread is "writing" when it stalls).
struct StallingSink {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = true;
    bool stalledInside = false;
    std::vector<std::string> lines;

    xlog::Writer writer() {
        return [this](std::string_view bytes) -> util::Result<size_t> {
            std::unique_lock lock(mutex);
            stalledInside = !open;
            opened.wait(lock, [&] { return open; });
            stalledInside = false;
            lines.emplace_back(bytes);
            return bytes.size();
        };
    }
    void Close() {
        std::lock_guard lock(mutex);
        open = false;
    }
    void Open() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    bool Stalled() {
        std::lock_guard lock(mutex);
        return stalledInside;
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

std::string messageOf(const std::string& line) {
    auto at = line.find("\"message\":\"");
    return at == std::string::npos ? "" : line.substr(at + 11, line.find('"', at + 11) - at - 11);
}

TEST(BufferedWriter, StalledSinkKeepsTheNewestThousandAndNeverHoldsTheLogger) {
    StallingSink stalled, healthy;
    stalled.Close();
    auto stalledWriter = std::make_shared<xlog::BufferedWriter>(stalled.writer());
    auto healthyWriter = std::make_shared<xlog::BufferedWriter>(healthy.writer());
    auto multi =
        std::make_shared<xlog::resilientMultiWriter>(xlog::resilientMultiWriter{{stalledWriter, healthyWriter}});
    xlog::Logger logger(std::make_shared<const xlog::LineWriter>([multi](std::string_view l) { multi->Write(l); }),
                        xlog::Level::Info);

    logger.Info("0");
    ASSERT_TRUE(testutil::WaitFor([&] { return stalled.Stalled(); }));
    // Every call below returns while the stalled sink is still closed: logging never waits
    // for a sink. The healthy sink keeps up meanwhile.
    for (int batch = 0; batch < 15; ++batch) {
        for (int i = 1; i <= 100; ++i) logger.Info(std::to_string(batch * 100 + i));
        ASSERT_TRUE(healthyWriter->Flush(std::chrono::seconds(10)));
    }
    logger.Info("1501");
    EXPECT_TRUE(stalled.Stalled());
    ASSERT_TRUE(healthyWriter->Flush(std::chrono::seconds(10)));
    EXPECT_EQ(healthy.Lines().size(), 1502u);

    stalled.Open();
    ASSERT_TRUE(stalledWriter->Flush(std::chrono::seconds(10)));
    auto lines = stalled.Lines();
    ASSERT_EQ(lines.size(), 1001u);
    EXPECT_EQ(messageOf(lines[0]), "0");  // the line that was in flight
    for (size_t k = 1; k < lines.size(); ++k) EXPECT_EQ(messageOf(lines[k]), std::to_string(501 + k)) << k;
    EXPECT_EQ(stalledWriter->Lost(), 501u);
    EXPECT_EQ(healthyWriter->Lost(), 0u);
}

TEST(BufferedWriter, ConcurrentWritersReachTheSinkWholeAndInPerThreadOrder) {
    StallingSink sink;
    auto writer = std::make_shared<xlog::BufferedWriter>(sink.writer(), 100000);
    constexpr int kThreads = 4, kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) writer->Write(std::to_string(t) + ":" + std::to_string(i) + "\n");
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_TRUE(writer->Flush(std::chrono::seconds(10)));
    auto lines = sink.Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (auto& line : lines) {
        int t = line[0] - '0';
        EXPECT_EQ(line, std::to_string(t) + ":" + std::to_string(next[t]) + "\n");
        ++next[t];
    }
}

TEST(BufferedWriter, ClosingHandsTheRemainingLinesToTheSink) {
    StallingSink sink;
    sink.Close();
    {
        xlog::BufferedWriter writer(sink.writer());
        writer.Write("a\n");
        ASSERT_TRUE(testutil::WaitFor([&] { return sink.Stalled(); }));
        writer.Write("b\n");
        writer.Write("c\n");
    }  // closed while the sink is stalled
    sink.Open();
    ASSERT_TRUE(testutil::WaitFor([&] { return sink.Lines().size() == 3; }));
    EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"a\n", "b\n", "c\n"}));
}

// Lines that come one at a time wait together for a moment before the sink gets them. A
// gathering that would last an hour shows what ends one early: the ring half full, a flush,
// the writer's close.
TEST(BufferedWriter, AGatheringEndsWhenTheRingIsHalfFullAtAFlushAndAtTheClose) {
    StallingSink sink;
    const auto lines = [&](std::vector<std::string> expected) {
        return testutil::WaitFor([&] { return sink.Lines() == expected; });
    };
    {
        xlog::BufferedWriter writer(sink.writer(), 8, true, {}, std::chrono::hours(1));
        writer.Write("0\n");
        ASSERT_TRUE(writer.Flush(std::chrono::seconds(10)));  // the reader waits for lines from here
        writer.Write("1\n");
        writer.Write("2\n");
        writer.Write("3\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(sink.Lines().size(), 1u) << "three lines of eight are still gathering";
        writer.Write("4\n");
        EXPECT_TRUE(lines({"0\n", "1\n", "2\n", "3\n", "4\n"}));
        writer.Write("5\n");
        EXPECT_TRUE(writer.Flush(std::chrono::seconds(10)));
        EXPECT_EQ(sink.Lines().size(), 6u);
        writer.Write("6\n");
    }
    EXPECT_TRUE(lines({"0\n", "1\n", "2\n", "3\n", "4\n", "5\n", "6\n"}));
}

}  // namespace
