// Work handed to the user-interface thread from other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/testutil.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"

namespace toolkit {
namespace {

// Order is promised per posting thread: each thread's numbers must arrive as 0, 1, 2 and so on,
// while how the threads interleave is left open.
TEST(RunOnMainTest, WorkFromManyThreadsRunsOnTheLoopThreadInPostingOrder) {
    testing::Driver driver;
    const auto loopThread = std::this_thread::get_id();
    constexpr int kThreads = 4, kPosts = 200;
    std::vector<std::vector<int>> seen(kThreads);
    // Atomic because it would be raised on a wrong thread, in just the case it is there to detect.
    std::atomic<int> offThread{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i) {
                // The thread and post numbers are copied, since both variables change or end
                // before the work runs. The rest is taken by reference and lives until the frame
                // below has run the work.
                RunOnMain([&, t, i] {
                    if (std::this_thread::get_id() != loopThread) ++offThread;
                    seen[t].push_back(i);  // only the loop thread touches `seen`
                });
            }
        });
    }
    // Joining first makes sure that all 4 * 200 = 800 posts are queued before the frame that has
    // to run them.
    for (auto& thread : threads) thread.join();
    driver.Frame();
    EXPECT_EQ(offThread, 0);
    for (const auto& posts : seen) {
        // Stops the test on a missing post, so the index below stays within range.
        ASSERT_EQ(posts.size(), static_cast<size_t>(kPosts));
        for (int i = 0; i < kPosts; ++i) EXPECT_EQ(posts[i], i);
    }
}

// A pass runs only the work that was queued before it, so work that keeps posting itself cannot
// keep a pass from ending. The first step leaves stage at 1, the second brings it to 2.
TEST(RunOnMainTest, WorkPostedByWorkRunsInALaterPass) {
    testing::Driver driver;
    int stage = 0;
    RunOnMain([&] {
        stage = 1;
        RunOnMain([&] { stage = 2; });
    });
    driver.Step();
    EXPECT_EQ(stage, 1);
    driver.Step();
    EXPECT_EQ(stage, 2);
}

TEST(RunOnMainTest, RefreshFromAnotherThreadAsksForAFrame) {
    testing::Driver driver;
    auto label = NewLabel("stopped");
    driver.SetContent(NewVBox({label}));
    // Without this the later frame could be left over from the window's own start and would prove
    // nothing about Refresh.
    driver.Frame(5);  // settle: the window wants no more frames
    ASSERT_FALSE(driver.WantsFrame());
    const int before = driver.FramesDrawn();
    // Joined at once, so the request is complete before the loop steps and the result does not
    // depend on timing.
    std::thread([&] { label->Refresh(); }).join();
    driver.Step();  // draws only windows that want a frame
    EXPECT_GT(driver.FramesDrawn(), before);
}

TEST(ForegroundTest, FirstShownFrameCountsWhenNoFocusComes) {
    testing::Driver driver;  // its constructor showed the window; no frame yet
    auto app = App::NewHeadless("foreground.test");
    auto window = app->NewWindow("main");
    int entered = 0;
    app->SetOnEnteredForeground([&] { ++entered; });
    window->Show();
    testing::Driver own(app, window);
    own.Frame(3);
    // No focus event has been sent, so this single call comes from the frames shown, and the later
    // frames do not repeat it.
    EXPECT_EQ(entered, 1);
    // Real focus changes fire it again (the application's own guard keeps its start-up once).
    own.Backend().SetFocused(true);
    own.Frame();
    own.Backend().SetFocused(false);
    own.Backend().SetFocused(true);
    own.Frame();
    // One from the first frame and one for each of the two gains of focus; losing focus adds
    // nothing.
    EXPECT_EQ(entered, 3);
}

// Focus and the first shown frame can each trigger the callback. When both come together at the
// start, they must count as one entry.
TEST(ForegroundTest, FocusBeforeTheFirstFrameFiresOnce) {
    auto app = App::NewHeadless("foreground.test");
    auto window = app->NewWindow("main");
    int entered = 0;
    app->SetOnEnteredForeground([&] { ++entered; });
    window->Show();
    testing::Driver driver(app, window);
    driver.Backend().SetFocused(true);
    driver.Frame(3);
    EXPECT_EQ(entered, 1);
}

TEST(WindowTest, ClosingTheMasterWindowEndsTheLoopAndRunsCloseHandlers) {
    auto app = App::NewHeadless("close.test");
    auto master = app->NewWindow("main");
    auto output = app->NewWindow("output");
    master->SetMaster();
    std::vector<std::string> closed;
    master->SetOnClosed([&] { closed.push_back("main"); });
    output->SetOnClosed([&] { closed.push_back("output"); });
    master->Show();
    output->Show();
    testing::Driver driver(app, master);
    driver.Frame();
    // The user closes the output window first: only it goes.
    testing::Driver::BackendOf(*output).RequestClose();
    driver.Frame();
    EXPECT_EQ(closed, std::vector<std::string>{"output"});
    // A closed window also leaves the application's list, so only the master remains.
    EXPECT_EQ(app->Windows().size(), 1u);
    // Closing the master ends the loop; Run returns at once.
    testing::Driver::BackendOf(*master).RequestClose();
    // The request is already pending, so Run handles it and returns. If closing the master did not
    // end the loop, the test would hang here.
    app->Run();
    EXPECT_EQ(closed, (std::vector<std::string>{"output", "main"}));
    EXPECT_TRUE(app->Windows().empty());
}

// With an intercept set, a close request only calls it. The window stays open until the callback's
// owner closes it.
TEST(WindowTest, CloseInterceptDecidesInstead) {
    auto app = App::NewHeadless("close.test");
    auto window = app->NewWindow("main");
    int asked = 0;
    window->SetCloseIntercept([&] { ++asked; });
    window->Show();
    testing::Driver driver(app, window);
    driver.Backend().RequestClose();
    driver.Frame();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(window->Closed());
}

}  // namespace
}  // namespace toolkit
