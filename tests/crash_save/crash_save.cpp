// The crash-during-save trial's worker (crash_save.sh drives it).
//   crash_save run <dir>    saves <dir>/config.yaml and <dir>/connections.json through the real
//                           Save paths, alternating two known contents, until it is killed;
//                           prints "ready" once both files were written the first time.
//   crash_save check <dir>  reads both files back through the real readers; exits 0 when each
//                           holds exactly one of the two contents, else says why and exits 1.
// Single-threaded; the trial's state is only the two files (and any temporary files a kill
// left behind, which are counted by the script, not here).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "connections/connection.h"
#include "util/xos/dir.h"
#include "util/xos/file.h"

namespace {

constexpr const char* kSettingsFile = "config.yaml";
constexpr const char* kListFile = "connections.json";

// Two settings records that differ in every kind of value and in length. `contentDir` is
// the directory the defaults' paths name; the record is saved into `saveDir`.
config::Config settings(const std::string& contentDir, const std::string& saveDir, int variant) {
    auto defaults = config::generateDefaults(contentDir);
    if (!defaults) {
        std::fprintf(stderr, "%s\n", defaults.error().message.c_str());
        std::exit(2);
    }
    config::Config c = std::move(*defaults);
    c.dir = saveDir;
    c.file = kSettingsFile;
    c.LogLevel = variant == 0 ? "info" : "debug";
    c.EnableAdmin = variant == 1;
    c.Cloudflared->Retries = variant == 0 ? 3 : 5;
    c.SelfUpdate->Channel = variant == 0 ? "stable" : "next";
    int groups = variant == 0 ? 300 : 200;
    for (int i = 0; i < groups; ++i)
        c.UrlGroupSelection->Selected.push_back("group-" + std::to_string(variant) + "-" + std::to_string(i));
    return c;
}

// Two destination lists of different lengths and identifiers.
connections::ConnectionList destinations(int variant) {
    connections::ConnectionList list;
    int count = variant == 0 ? 200 : 150;
    for (int i = 0; i < count; ++i) {
        auto c = std::make_shared<connections::Connection>();
        std::string n = std::to_string(variant) + "-" + std::to_string(i);
        c->Name = "Destination " + n;
        c->AppType = i % 2 == 0 ? "rdp" : "ssh";
        c->ZTNAUrl = "host-" + n + ".orvane.example";
        c->ManualPort = std::to_string(40000 + i);
        c->Tags = {"site/" + std::to_string(i % 7), "variant " + std::to_string(variant)};
        c->RDP.Username = "user" + std::to_string(i);
        list.Connections["id-" + n] = std::move(c);
    }
    return list;
}

std::string withSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

int run(const std::string& dir) {
    const config::Config records[] = {settings(dir, dir, 0), settings(dir, dir, 1)};
    const connections::ConnectionList lists[] = {destinations(0), destinations(1)};
    const std::string listPath = dir + kListFile;
    // Both files exist before any kill can come: the trial is about replacing them.
    for (unsigned round = 0;; ++round) {
        if (round == 1) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
        int variant = static_cast<int>(round % 2);
        if (auto saved = records[variant].Save(); !saved) {
            std::fprintf(stderr, "%s\n", saved.error().message.c_str());
            return 1;
        }
        if (auto saved = lists[variant].Save(listPath); !saved) {
            std::fprintf(stderr, "%s\n", saved.error().message.c_str());
            return 1;
        }
    }
}

// The bytes each Save writes for the two contents, produced by Save itself in a scratch
// directory.
struct Expected {
    std::string settings[2];
    std::string list[2];
};

bool expectedTexts(const std::string& dir, Expected& out) {
    std::string scratch = xos::TempDir() + "/crash-save-expected.XXXXXX";
    if (!mkdtemp(scratch.data())) return false;
    scratch = withSlash(scratch);
    bool ok = true;
    for (int v = 0; v < 2 && ok; ++v) {
        ok = settings(dir, scratch, v).Save() && destinations(v).Save(scratch + kListFile);
        auto text = xos::ReadFile(scratch + kSettingsFile);
        auto list = xos::ReadFile(scratch + kListFile);
        ok = ok && text && list;
        if (ok) {
            out.settings[v] = *text;
            out.list[v] = *list;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return ok;
}

// Which of the two contents the file holds (0 or 1), or -1 after printing why it holds neither.
int variantOf(const std::string& path, const std::string (&texts)[2]) {
    auto bytes = xos::ReadFile(path);
    if (!bytes) {
        std::printf("%s: %s\n", path.c_str(), bytes.error().message.c_str());
        return -1;
    }
    for (int v = 0; v < 2; ++v)
        if (*bytes == texts[v]) return v;
    std::printf("%s: %zu bytes, neither of the two contents (%zu or %zu bytes)\n", path.c_str(), bytes->size(),
                texts[0].size(), texts[1].size());
    return -1;
}

int check(const std::string& dir) {
    Expected expected;
    if (!expectedTexts(dir, expected)) {
        std::printf("cannot produce the expected contents\n");
        return 2;
    }
    bool valid = true;

    // A missing file would be created by the reader, so it is looked at first.
    const std::string settingsPath = dir + kSettingsFile;
    int settingsVariant = variantOf(settingsPath, expected.settings);
    if (settingsVariant >= 0) {
        auto [record, error] = config::NewConfig(settingsPath);
        if (error) {
            std::printf("%s: %s\n", settingsPath.c_str(), error->message.c_str());
            valid = false;
        } else if (record.LogLevel != (settingsVariant == 0 ? "info" : "debug")) {
            std::printf("%s: reads back as loglevel %s\n", settingsPath.c_str(), record.LogLevel.c_str());
            valid = false;
        }
    } else {
        valid = false;
    }

    const std::string listPath = dir + kListFile;
    int listVariant = variantOf(listPath, expected.list);
    if (listVariant >= 0) {
        auto list = connections::NewList(listPath);
        size_t want = destinations(listVariant).Connections.size();
        if (!list) {
            std::printf("%s: %s\n", listPath.c_str(), list.error().message.c_str());
            valid = false;
        } else if (list->Connections.size() != want) {
            std::printf("%s: %zu destinations read, %zu saved\n", listPath.c_str(), list->Connections.size(), want);
            valid = false;
        }
    } else {
        valid = false;
    }
    return valid ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s run|check <dir>\n", argv[0]);
        return 2;
    }
    std::string mode = argv[1];
    std::string dir = withSlash(argv[2]);
    if (mode == "run") return run(dir);
    if (mode == "check") return check(dir);
    std::fprintf(stderr, "usage: %s run|check <dir>\n", argv[0]);
    return 2;
}
