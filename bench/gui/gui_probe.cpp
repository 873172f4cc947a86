// Whole-process measurements of the graphical client, driven by run_gui_bench.sh:
//   floor     a bare GLFW + ImGui window drawing one label; exits after its first frame
//             (floor-memory: prints its resident set then)
//   startup   the client's window shell (toolkit, fonts, artwork, start-up screen); exits
//             after its first presented frame
//   idle      the start-up screen left open (the script reads its CPU time)
//   memory N  the client's window with N destinations loaded and listed; prints the resident
//             set once the first frame is shown, then stays open
//   phases    prints how long each step of the start-up took, up to the second frame
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "connections/connection.h"
#include "destination_row.h"
#include "toolkit/loop.h"
#include "toolkit/toolkit.h"
#include "ui/app.h"

namespace {

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

int floorWindow(bool reportMemory) {
    if (!glfwInit()) return 1;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(800, 600, "floor", nullptr, nullptr);
    if (!window) return 1;
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 150");
    glfwPollEvents();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    ImGui::Begin("floor");
    ImGui::TextUnformatted("Orvane ZTNA");
    ImGui::End();
    ImGui::Render();
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    glFinish();
    if (reportMemory) {
        std::printf("bare window rss_kib %ld\n", residentKiB());
        std::fflush(stdout);
    }
    _exit(0);  // measured up to the first presented frame; teardown is not part of it
}

double sinceStart() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int phases() {
    sinceStart();
    auto app = ui::createApp();
    if (!app) return 1;
    std::printf("application and fonts  %6.1f ms\n", sinceStart());
    ui::setUpApp(**app, xlog::Logger());
    auto container = toolkit::NewStack();
    auto window = ui::createMainWindow(**app, container);
    std::printf("main window built       %6.1f ms\n", sinceStart());
    window->Show();
    std::printf("window shown            %6.1f ms\n", sinceStart());
    toolkit::detail::WindowLoop::Frame(*window);
    glFinish();
    std::printf("first frame presented   %6.1f ms\n", sinceStart());
    toolkit::detail::WindowLoop::Frame(*window);
    glFinish();
    std::printf("second frame presented  %6.1f ms\n", sinceStart());
    std::fflush(stdout);
    _exit(0);
}

int clientWindow(const std::string& mode, int destinationCount) {
    auto app = ui::createApp();
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().message.c_str());
        return 1;
    }
    ui::setUpApp(**app, xlog::Logger());
    auto container = toolkit::NewStack();
    auto window = ui::createMainWindow(**app, container);

    connections::ConnectionList list;
    std::vector<connections::ConnectionPtr> shown;
    if (mode == "memory") {
        for (int i = 0; i < destinationCount; ++i) {
            auto c = std::make_shared<connections::Connection>();
            c->Name = "destination " + std::to_string(i);
            c->ZTNAUrl = "host" + std::to_string(i) + ".orvane.example";
            c->AppType = "rdp";
            c->FindAvailableAddress = true;
            c->Tags = {"prod/site" + std::to_string(i % 50)};
            list.Connections["id-" + std::to_string(i)] = c;
            shown.push_back(c);
        }
        auto rows = toolkit::NewList([&] { return static_cast<int>(shown.size()); }, guibench::DestinationRow,
                                     [&](int id, const toolkit::WidgetPtr& row) {
                                         guibench::BindRow(row, shown[id]->Name, shown[id]->ZTNAUrl);
                                     });
        container->RemoveAll();
        container->Add(rows);
    }
    if (mode == "startup") {
        (*app)->SetOnEnteredForeground([] {
            glFinish();
            _exit(0);
        });
    }
    if (mode == "memory") {
        auto once = std::make_shared<bool>(false);
        (*app)->SetOnEnteredForeground([once, destinationCount] {
            if (*once) return;
            *once = true;
            std::printf("destinations %d rss_kib %ld\n", destinationCount, residentKiB());
            std::fflush(stdout);
        });
    }
    window->Show();
    (*app)->Run();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "floor") return floorWindow(false);
    if (mode == "floor-memory") return floorWindow(true);
    if (mode == "phases") return phases();
    if (mode == "startup" || mode == "idle") return clientWindow(mode, 0);
    if (mode == "memory" && argc > 2) return clientWindow(mode, std::atoi(argv[2]));
    std::fprintf(stderr, "usage: %s floor|startup|idle|phases|memory <destinations>\n", argv[0]);
    return 2;
}
