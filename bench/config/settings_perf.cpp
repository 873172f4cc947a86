// Times the settings file operations the client does at start and after every option change.
#include "config/config.h"
#include "config/settings_yaml.h"
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
// Times four settings operations one after another on the same file and prints the results in
// microseconds: first creation, saving, loading and parsing the text. The steps build on each
// other: the first NewConfig has to meet a directory that is gone, and the timed loads read what
// the last save wrote. A timed save, load or parse that fails ends the run with 1.
int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "settings-perf";
    // Deletes the whole directory named by the first argument, with whatever else is in it.
    std::filesystem::remove_all(dir);
    std::string path = dir + "/orvanezt/config.yaml";
    using clock = std::chrono::steady_clock;
    auto t0 = clock::now();
    auto [c, err] = config::NewConfig(path);
    auto t1 = clock::now();
    (void)c.Save();
    const int N = 200;
    auto t2 = clock::now();
    for (int i = 0; i < N; ++i) {
        // A new value each turn, t0 to t199, so no two saves in the loop write the same settings.
        c.TagState = "t" + std::to_string(i);
        if (!c.Save()) return 1;
    }
    auto t3 = clock::now();
    for (int i = 0; i < N; ++i) {
        auto r = config::NewConfig(path);
        if (r.error) return 1;
    }
    auto t4 = clock::now();
    auto text = *config::formatSettings(c);
    auto t5 = clock::now();
    for (int i = 0; i < 10000; ++i) {
        auto p = config::parseSettings(text);
        if (!p) return 1;
    }
    auto t6 = clock::now();
    auto us = [](auto d) { return std::chrono::duration<double, std::micro>(d).count(); };
    std::printf("first NewConfig (creates dir + file): %.0f us\n", us(t1 - t0));
    std::printf("Save (atomic, fsync): %.0f us each (mean of %d)\n", us(t3 - t2) / N, N);
    std::printf("NewConfig of a full file: %.0f us each (mean of %d)\n", us(t4 - t3) / N, N);
    std::printf("parseSettings of a full file (%zu bytes): %.1f us each (mean of 10000)\n", text.size(),
                us(t6 - t5) / 10000);
}
