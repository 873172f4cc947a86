// A small application for the colour-scheme test: watches the preference with its own
// user-interface queue (the loop in main). Prints "ready" once watching, then one line per
// value reported: "dark", "light" or "none" ("off-ui <value>" if one arrived on another thread).
// Commands on standard input, one per line:
//   ping    answered "pong" from the user-interface thread
//   pause   the user-interface thread prints "paused" and waits for "stop"
//   posted  answered at once, from the reading thread: "posted <n>", the tasks handed over so far
//   stop    ends the watch from the user-interface thread (inside "pause" if paused), then runs
//           what is left in the queue, prints "stopped" and exits
// The end of standard input stops too. Exits 1 when the watch does not start.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "desktop_bus/color_scheme.h"
#include "ui_queue.h"

namespace db = desktop_bus;

namespace {

using Queue = bus_test::UiQueue;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

const char* Name(db::ColorScheme scheme) {
    switch (scheme) {
        case db::ColorScheme::Dark:
            return "dark";
        case db::ColorScheme::Light:
            return "light";
        case db::ColorScheme::NoPreference:
            return "none";
    }
    return "?";
}

}  // namespace

int main() {
    Queue queue;
    std::atomic<int> posted{0};
    const std::thread::id uiThread = std::this_thread::get_id();
    auto started = db::WatchColorScheme(
        [&](std::function<void()> fn) {
            ++posted;
            queue.Post(std::move(fn));
        },
        [uiThread](db::ColorScheme scheme) {
            Say((std::this_thread::get_id() == uiThread ? "" : "off-ui ") + std::string(Name(scheme)));
        });
    if (!started) {
        Say("error " + started.error().message);
        return 1;
    }
    std::unique_ptr<db::ColorSchemeWatch> watch = std::move(*started);
    Say("ready");

    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    auto waitForStop = [&] {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return stop; });
    };
    // Standard input is read on a thread of its own; its end stops.
    std::thread input([&] {
        std::string line;
        while (std::getline(std::cin, line) && line != "stop") {
            if (line == "ping") queue.Post([] { Say("pong"); });
            if (line == "pause")
                queue.Post([&] {
                    Say("paused");
                    waitForStop();
                });
            if (line == "posted") Say("posted " + std::to_string(posted.load()));
        }
        {
            std::lock_guard lock(mu);
            stop = true;
        }
        cv.notify_all();
        queue.Post([] {});  // wakes the loop
    });
    input.detach();
    for (;;) {
        queue.Take()();
        std::lock_guard lock(mu);
        if (stop) break;
    }
    watch.reset();
    while (!queue.Empty()) queue.Take()();
    Say("stopped");
    std::_Exit(0);  // the input thread may still be blocked in a read
}
