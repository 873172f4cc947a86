// Pictures of the main view on the display, to hold a drawing change against the look it had:
// rows in each state (connected with its address, stopped, failed with its cause), one row
// selected and one under the mouse, a list long enough for the scrollbar, in the dark and the
// light theme at scales 1 and 2. Writes main-view-<theme>-<scale>x.png to OUT; given REF, a
// folder of the same pictures made earlier, prints per picture how many pixels differ and by how
// much at most, and exits 1 when any picture differs by more than the tolerance (one step per
// channel: rounding in the rasteriser). Run under Xvfb:
//     bench_gui_main_view_shots OUT [REF]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "draw_stats.h"
#include "sample_list.h"
#include "config/config.h"
#include "connections/connection.h"
#include "toolkit/loop.h"
#include "toolkit/screenshot.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"
#include "ui/app.h"
#include "ui/main_window.h"
#include "util/xlog/logger.h"

namespace {

std::shared_ptr<connections::ConnectionList> shownList() {
    auto list = bench::SampleList(60);
    struct Row {
        const char* name;
        const char* type;
        connections::Status status;
    };
    int port = 2000;
    for (const Row& row :
         {Row{"Build server", "ssh", connections::StatusConnected}, Row{"ERP", "sapgui", connections::StatusStopped},
          Row{"Jump host", "rdp", connections::StatusConnected},
          Row{"Metrics database of the eastern region (read only)", "tcp", connections::StatusStopped}}) {
        auto c = std::make_shared<connections::Connection>();
        c->Name = row.name;
        c->AppType = row.type;
        c->ZTNAUrl = std::string(row.type) + "-host.orvane.example";
        c->Tags = {"ops"};
        c->ConnectionStatus = row.status;
        c->IP = "127.0.0.1";
        c->Port = std::to_string(port++);
        if (row.type == std::string("tcp")) {
            c->SetFailure({.Kind = connections::FailureKind::PortTaken,
                           .Text = "Local port 2003 is already used by another program."});
        }
        list->Connections["a-" + std::string(row.name)] = c;
    }
    return list;
}

struct Difference {
    long pixels = 0;  // differing by more than the tolerance
    int most = 0;     // largest step of one channel
    bool sizeDiffers = false;
};

Difference compare(const toolkit::Pixels& shot, const std::string& referencePath) {
    std::ifstream in(referencePath, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto reference = toolkit::DecodePNG(bytes, false);
    Difference d;
    if (!reference || reference->Width != shot.Width || reference->Height != shot.Height) {
        d.sizeDiffers = true;
        return d;
    }
    for (size_t i = 0; i < shot.RGBA.size(); i += 4) {
        int most = 0;
        for (size_t c = 0; c < 3; ++c) most = std::max(most, std::abs(shot.RGBA[i + c] - reference->RGBA[i + c]));
        d.most = std::max(d.most, most);
        if (most > 1) ++d.pixels;
    }
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT [REF]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    const std::string reference = argc > 2 ? argv[2] : "";
    std::filesystem::create_directories(out);
    auto made = toolkit::App::New("bench.mainview.shots");
    if (!made) {
        std::fprintf(stderr, "no display: %s\n", made.error().c_str());
        return 2;
    }
    auto app = *made;
    ui::setUpApp(*app, xlog::Logger());
    bool same = true;
    for (const bool light : {false, true}) {
        for (const float scale : {1.0f, 2.0f}) {
            app->SetThemeVariant(light ? toolkit::ThemeVariant::Light : toolkit::ThemeVariant::Dark);
            app->SetDisplayScale(scale);
            auto window = app->NewWindow("main view shots");
            window->Resize({640, 480});
            auto settings = std::make_shared<config::Config>();
            settings->dir = "/nonexistent/";
            settings->file = "config.yaml";
            settings->TagState = "default";
            ui::resetMainTables();
            auto container = toolkit::NewStack();
            data::ApplicationOptions options{window,  container, shownList(),
                                             nullptr, settings,  std::make_shared<xlog::Logger>()};
            container->SetObjects({ui::mainWindow(options)});
            window->SetContent(container);
            window->Show();
            toolkit::testing::Driver driver(app, window);
            driver.Frame(3);
            // One row selected, another under the mouse.
            if (auto row = driver.Find("ERP", "label")) driver.TapAt({row->Area.X + 2, row->Area.Y + 2});
            if (auto row = driver.Find("destination 1", "label")) driver.MoveMouse({row->Area.X + 2, row->Area.Y + 2});
            driver.Frame(3);
            auto shot = window->Capture();
            const guibench::DrawStats stats = guibench::LastFrameStats(*window);
            const std::string name = std::string("main-view-") + (light ? "light" : "dark") + "-" +
                                     std::to_string(static_cast<int>(scale)) + "x.png";
            if (!shot || !toolkit::SavePNG(*shot, out + "/" + name)) {
                std::fprintf(stderr, "%s: no picture\n", name.c_str());
                return 2;
            }
            std::printf("%s: %d vertices, %d triangles, %d draw calls, cover %.2f\n", name.c_str(), stats.vertices,
                        stats.triangles, stats.drawCalls, stats.cover);
            if (std::getenv("SHOTS_LARGE_FILLS")) guibench::PrintLargeFills(*window, 500);
            if (!reference.empty()) {
                const Difference d = compare(*shot, reference + "/" + name);
                std::printf("%s: %s%ld pixels differ, by %d at most\n", name.c_str(),
                            d.sizeDiffers ? "size differs; " : "", d.pixels, d.most);
                same = same && !d.sizeDiffers && d.pixels == 0;
            }
            window->Close();
            driver.Frame(1);
        }
    }
    return same ? 0 : 1;
}
