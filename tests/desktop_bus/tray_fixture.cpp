// A small application for the panel icon test: a fixed menu served on the session bus, with its
// own user-interface queue (the loop in main). Prints "ready <bus name>" once serving, then one
// line per thing the panel did ("clicked <id> <label>", "activated", "host yes|no").
// A click on a check entry flips it and reports the change, as the client does.
// Commands on standard input, one per line, run on the user-interface thread:
//   status <Passive|Active|NeedsAttention>   title <text>   toggle <id>   add   quit
// Options: --big <n> (the Finance submenu has n entries and the root 30). Exits 1 when the icon
// does not start.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "desktop_bus/tray.h"
#include "ui_queue.h"

namespace db = desktop_bus;

namespace {

using Queue = bus_test::UiQueue;

constexpr int kShow = 1, kFinance = 2, kSeparator = 3, kStopAll = 4, kQuit = 5;
constexpr int kFirstFinance = 1000, kFirstFiller = 100;

struct FixtureMenu : db::TrayMenu {
    db::TrayIcon* tray = nullptr;
    std::map<int, db::MenuItem> items;  // every entry but the root
    std::vector<int> root;
    std::vector<int> finance;

    explicit FixtureMenu(int big) {
        auto add = [&](db::MenuItem item, std::vector<int>& into) {
            into.push_back(item.Id);
            items[item.Id] = std::move(item);
        };
        add({.Id = kShow, .Label = "_Show"}, root);
        add({.Id = kFinance, .Label = "Finance"}, root);
        if (big > 0) {
            for (int i = 0; i < big; ++i)
                add({.Id = kFirstFinance + i,
                     .Label = "Finance " + std::to_string(i),
                     .ToggleType = db::MenuItem::Check},
                    finance);
            for (int i = 0; i < 26; ++i) add({.Id = kFirstFiller + i, .Label = "Group " + std::to_string(i)}, root);
        } else {
            add({.Id = kFirstFinance, .Label = "Finance SAP", .ToggleType = db::MenuItem::Check, .ToggleState = 1},
                finance);
            add({.Id = kFirstFinance + 1, .Label = "Finance Reports", .ToggleType = db::MenuItem::Check}, finance);
            add({.Id = kFirstFinance + 2,
                 .Label = "Finance Archive",
                 .Enabled = false,
                 .ToggleType = db::MenuItem::Check},
                finance);
        }
        items[kFinance].Children = finance;
        add({.Id = kSeparator, .Separator = true}, root);
        add({.Id = kStopAll, .Label = "Stop all tunnels"}, root);
        add({.Id = kQuit, .Label = "Quit"}, root);
    }

    std::vector<db::MenuItem> Items(int parentId) override {
        std::vector<db::MenuItem> out;
        const std::vector<int>* ids = parentId == 0 ? &root : parentId == kFinance ? &finance : nullptr;
        if (ids != nullptr)
            for (int id : *ids) out.push_back(items.at(id));
        return out;
    }
    std::optional<db::MenuItem> Item(int id) override {
        auto it = items.find(id);
        if (it == items.end()) return std::nullopt;
        return it->second;
    }
    void Clicked(int id) override {
        db::MenuItem& item = items.at(id);
        std::printf("clicked %d %s\n", id, item.Label.c_str());
        std::fflush(stdout);
        if (item.ToggleType == db::MenuItem::Check) Toggle(id);
    }
    void Activate() override {
        std::printf("activated\n");
        std::fflush(stdout);
    }
    void Toggle(int id) {
        items.at(id).ToggleState ^= 1;
        tray->ItemsChanged({id});
    }
    void Add() {
        int id = kFirstFinance + static_cast<int>(finance.size());
        items[id] = {.Id = id, .Label = "Finance " + std::to_string(id), .ToggleType = db::MenuItem::Check};
        finance.push_back(id);
        items[kFinance].Children = finance;
        tray->MenuChanged(kFinance);
    }
};

db::TrayStatus Initial() {
    db::TrayStatus st;
    st.IconName = "network-vpn";
    st.Pixmaps = {{2, 1, {0xff, 0x10, 0x20, 0x30, 0x80, 0x40, 0x50, 0x60}},
                  {3, 3, {1, 2, 3}}};  // the second is short and must not be sent
    st.Status = "Active";
    st.Title = "Tray Fixture";
    st.Tooltip = "2 tunnels running";
    return st;
}

}  // namespace

int main(int argc, char** argv) {
    int big = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--big") big = std::atoi(argv[i + 1]);
    Queue queue;
    FixtureMenu menu(big);
    auto onHost = [](bool present) {
        std::printf("host %s\n", present ? "yes" : "no");
        std::fflush(stdout);
    };
    auto started = db::StartTray(
        menu, [&queue](std::function<void()> fn) { queue.Post(std::move(fn)); }, "tray-fixture", Initial(), onHost);
    if (!started) {
        std::printf("error %s\n", started.error().message.c_str());
        return 1;
    }
    std::unique_ptr<db::TrayIcon> tray = std::move(*started);
    menu.tray = tray.get();
    db::TrayStatus status = Initial();
    std::printf("ready %s\n", tray->BusName().c_str());
    std::fflush(stdout);

    bool running = true;
    auto command = [&](const std::string& line) {
        auto space = line.find(' ');
        std::string verb = line.substr(0, space);
        std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
        if (verb == "status" || verb == "title") {
            (verb == "status" ? status.Status : status.Title) = arg;
            tray->SetStatus(status);
        } else if (verb == "toggle") {
            menu.Toggle(std::atoi(arg.c_str()));
        } else if (verb == "add") {
            menu.Add();
        } else if (verb == "quit") {
            running = false;
        }
        std::printf("done %s\n", verb.c_str());
        std::fflush(stdout);
    };
    // Standard input is read on a thread of its own; its end quits.
    std::thread input([&queue, &command] {
        std::string line;
        while (std::getline(std::cin, line)) queue.Post([line, &command] { command(line); });
        queue.Post([&command] { command("quit"); });
    });
    input.detach();
    while (running) queue.Take()();
    tray.reset();
    std::printf("stopped\n");
    std::fflush(stdout);
    std::_Exit(0);  // the input thread may still be blocked in a read
}
