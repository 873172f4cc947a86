// Windows on the desktop through GLFW, rendered with OpenGL 3.2 by ImGui's renderer.
// Every window has its own GL context, shared with the first one so that textures (the font
// atlas, images) serve all of them; input callbacks switch to the window's ImGui context
// before handing events to ImGui's GLFW binding, which reads the current context. Once a
// driver asked for a window's injected input (automation), that input replaces the desktop's.
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/loop.h"
#include "toolkit/app.h"
#include "toolkit/draw_util.h"
#include "toolkit/fonts.h"
#include "toolkit/image.h"
#include "toolkit/log.h"
#include "toolkit/mainthread.h"
#include "toolkit/theme.h"

namespace toolkit::detail {
namespace {

std::string gLastGlfwError;

void onGlfwError(int code, const char* description) {
    gLastGlfwError = description ? description : ("error " + std::to_string(code));
}

void* uploadTexture(const uint8_t* rgba, int width, int height) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(texture));
}

void deleteTexture(void* texture) {
    // Textures are shared by every context; any current one can delete it.
    if (!glfwGetCurrentContext()) return;
    const GLuint id = static_cast<GLuint>(reinterpret_cast<uintptr_t>(texture));
    glDeleteTextures(1, &id);
}

struct GlfwShared {
    std::vector<class GlfwWindowBackend*> windows;  // the ones with a GL context, oldest first
    std::string lastError;
};

class GlfwWindowBackend : public WindowBackend {
public:
    GlfwWindowBackend(Window& window, GlfwShared& shared, std::string title, Size pixels)
        : window_(window), shared_(shared), title_(std::move(title)), size_(pixels) {}

    // The desktop window is made when first needed (shown or drawn), at the size and title set
    // by then: a GL drawable made at one size and resized before its first frame can keep its
    // first size in software GL.
    bool ensure() {
        if (handle_) return true;
        if (!openError_.empty()) return false;  // refused once: not again on every frame
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        // WM_CLASS is the application's identifier, so the desktop entry's StartupWMClass matches.
        if (App* app = window_.GetApp()) {
            glfwWindowHintString(GLFW_X11_CLASS_NAME, app->ID().c_str());
            glfwWindowHintString(GLFW_X11_INSTANCE_NAME, app->ID().c_str());
        }
        GLFWwindow* share = shared_.windows.empty() ? nullptr : shared_.windows.front()->handle_;
        handle_ = glfwCreateWindow(std::max(1, static_cast<int>(size_.Width)),
                                   std::max(1, static_cast<int>(size_.Height)), title_.c_str(), nullptr, share);
        if (!handle_) {
            openError_ = gLastGlfwError.empty() ? "the window system refused it" : gLastGlfwError;
            LogError("cannot create window: " + openError_);
            return false;
        }
        shared_.windows.push_back(this);
        if (icon_) applyIcon();
        glfwSetWindowUserPointer(handle_, this);
        glfwSetKeyCallback(handle_, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
            if (auto* self = of(w); self && action != GLFW_RELEASE) {
                const int held = ((mods & GLFW_MOD_CONTROL) ? ModControl : 0) |
                                 ((mods & GLFW_MOD_SHIFT) ? ModShift : 0) | ((mods & GLFW_MOD_ALT) ? ModAlt : 0) |
                                 ((mods & GLFW_MOD_SUPER) ? ModSuper : 0);
                self->presses_.push_back({key, held});
            }
            with(w, [&] { ImGui_ImplGlfw_KeyCallback(w, key, scancode, action, mods); });
        });
        glfwSetCharCallback(handle_,
                            [](GLFWwindow* w, unsigned int c) { with(w, [&] { ImGui_ImplGlfw_CharCallback(w, c); }); });
        glfwSetMouseButtonCallback(handle_, [](GLFWwindow* w, int button, int action, int mods) {
            with(w, [&] { ImGui_ImplGlfw_MouseButtonCallback(w, button, action, mods); });
        });
        glfwSetScrollCallback(handle_, [](GLFWwindow* w, double x, double y) {
            with(w, [&] { ImGui_ImplGlfw_ScrollCallback(w, x, y); });
        });
        glfwSetCursorEnterCallback(handle_, [](GLFWwindow* w, int entered) {
            with(w, [&] { ImGui_ImplGlfw_CursorEnterCallback(w, entered); });
        });
        glfwSetCursorPosCallback(handle_, [](GLFWwindow* w, double, double) { with(w, [] {}); });
        glfwSetWindowFocusCallback(handle_, [](GLFWwindow* w, int focused) {
            with(w, [&] { ImGui_ImplGlfw_WindowFocusCallback(w, focused); });
            if (auto* self = of(w)) AppLoop::FocusChanged(self->window_, focused != 0);
        });
        glfwSetWindowSizeCallback(handle_, [](GLFWwindow* w, int, int) { with(w, [] {}); });
        glfwSetFramebufferSizeCallback(handle_, [](GLFWwindow* w, int, int) { with(w, [] {}); });
        glfwSetWindowRefreshCallback(handle_, [](GLFWwindow* w) { with(w, [] {}); });
        // The main window moved to a screen of another scale (or the desktop's changed).
        glfwSetWindowContentScaleCallback(handle_, [](GLFWwindow* w, float x, float) {
            auto* self = of(w);
            if (!self || !self->window_.IsMaster() || !self->window_.GetApp()) return;
            App* app = self->window_.GetApp();
            RunOnMain([app, x] { app->SetDisplayScale(x); });  // between frames, never inside one
        });
        glfwSetWindowCloseCallback(handle_, [](GLFWwindow* w) {
            if (auto* self = of(w)) self->closeRequested_ = true;
            glfwSetWindowShouldClose(w, GLFW_FALSE);  // the loop decides
        });

        glfwMakeContextCurrent(handle_);
        glfwSwapInterval(1);
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(WindowLoop::Context(window_));
        ImGui_ImplGlfw_InitForOpenGL(handle_, false);
        ImGui_ImplOpenGL3_Init("#version 150");
        ImGui::SetCurrentContext(previous);
        SetTextureUploader(uploadTexture);
        SetTextureDeleter(deleteTexture);
        return true;
    }

    ~GlfwWindowBackend() override {
        if (!handle_) return;
        glfwMakeContextCurrent(handle_);
        // The current ImGui context is this window's (Window::destroy).
        dropCrispTexture();
        ImGui_ImplOpenGL3_Shutdown();  // drops this context's font texture and resets the atlas's id
        ImGui_ImplGlfw_Shutdown();
        std::erase(shared_.windows, this);
        glfwDestroyWindow(handle_);
        if (!shared_.windows.empty()) glfwMakeContextCurrent(shared_.windows.front()->handle_);
    }

    GLFWwindow* Handle() const { return handle_; }

    void SetTitle(const std::string& title) override {
        title_ = title;
        if (handle_) glfwSetWindowTitle(handle_, title.c_str());
    }
    void SetSize(Size pixels) override {
        size_ = pixels;
        if (handle_) {
            glfwSetWindowSize(handle_, std::max(1, static_cast<int>(pixels.Width)),
                              std::max(1, static_cast<int>(pixels.Height)));
        }
    }
    Size GetSize() const override {
        if (!handle_) return size_;
        int w = 0, h = 0;
        glfwGetWindowSize(handle_, &w, &h);
        return {static_cast<float>(w), static_cast<float>(h)};
    }
    void Show() override {
        if (ensure()) glfwShowWindow(handle_);
    }
    void Hide() override {
        if (handle_) glfwHideWindow(handle_);
    }
    void RequestFocus() override {
        if (!handle_) return;
        if (glfwGetWindowAttrib(handle_, GLFW_ICONIFIED)) glfwRestoreWindow(handle_);
        glfwFocusWindow(handle_);
    }
    void SetIcon(const DecodedImage& icon) override {
        icon_ = &icon;  // decoded images live for the process
        if (handle_) applyIcon();
    }

    bool BeginFrame() override {
        if (!ensure()) return false;
        glfwMakeContextCurrent(handle_);
        ImFontAtlas* atlas = ImGui::GetIO().Fonts;
        // Each context uploads the shared atlas once, and again after the fonts were rasterised
        // anew (a new scale); draw with this context's copy.
        if (fontTexture_) atlas->SetTexID(fontTexture_);
        if (fontTexture_ && fontGeneration_ != fonts::Generation()) {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
            fontTexture_ = atlas->TexID;
            dropCrispTexture();
        }
        ImGui_ImplOpenGL3_NewFrame();
        if (!fontTexture_) fontTexture_ = atlas->TexID;
        fontGeneration_ = fonts::Generation();
        if (!crispTexture_ && crispWanted_) crispTexture_ = crispCopy(*atlas);
        SetCrispFontTexture(crispTexture_);
        ImGui_ImplGlfw_NewFrame();
        if (injecting_) ApplyInjectedInput(injected_);  // over what the binding read from the desktop
        return true;
    }
    std::string OpenError() const override { return openError_; }

    void EndFrame() override {
        SetCrispFontTexture(nullptr);  // this context's: no other window draws with it
        if (TakeCrispWanted()) crispWanted_ = true;
        int width = 0, height = 0;
        glfwGetFramebufferSize(handle_, &width, &height);
        glViewport(0, 0, width, height);
        const ImVec4 bg = ImGui::ColorConvertU32ToFloat4(theme::Background());
        glClearColor(bg.x, bg.y, bg.z, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        // Read before the swap: the back buffer holds exactly this frame.
        last_.Width = width;
        last_.Height = height;
        if (capture_) {
            last_.RGBA.resize(static_cast<size_t>(width) * height * 4);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, last_.RGBA.data());
            // GL rows start at the bottom.
            const size_t row = static_cast<size_t>(width) * 4;
            std::vector<uint8_t> flipped(last_.RGBA.size());
            for (int y = 0; y < height; ++y) {
                std::copy_n(last_.RGBA.data() + (height - 1 - y) * row, row, flipped.data() + y * row);
            }
            last_.RGBA.swap(flipped);
        }
        glfwSwapBuffers(handle_);
    }

    bool TakeCloseRequest() override {
        const bool requested = closeRequested_;
        closeRequested_ = false;
        return requested;
    }
    void SetClipboard(const std::string& text) override {
        if (ensure()) glfwSetClipboardString(handle_, text.c_str());
    }
    std::string GetClipboard() override {
        const char* text = ensure() ? glfwGetClipboardString(handle_) : nullptr;
        return text ? text : "";
    }
    std::optional<Pixels> ReadPixels() override {
        if (!ensure()) return std::nullopt;
        // Draws a frame that is read back before it is presented.
        capture_ = true;
        last_.RGBA.clear();
        WindowLoop::Frame(window_);
        capture_ = false;
        if (last_.RGBA.empty()) return std::nullopt;
        return std::move(last_);
    }
    Pos ScreenPosition() const override {
        if (!handle_) return {};
        int x = 0, y = 0;
        glfwGetWindowPos(handle_, &x, &y);
        return {static_cast<float>(x), static_cast<float>(y)};
    }
    std::vector<KeyPress> TakeKeyPresses() override {
        // Once a driver injects input, the desktop's keys no longer count.
        if (injecting_) {
            presses_.clear();
            return std::exchange(injected_.Presses, {});
        }
        return std::exchange(presses_, {});
    }
    HeadlessInput& InjectedInput() override {
        injecting_ = true;
        return injected_;
    }

private:
    // The atlas again, sampled nearest (see CrispSampling). Its context current.
    static ImTextureID crispCopy(ImFontAtlas& atlas) {
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
        if (!pixels) return nullptr;
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        void* texture = uploadTexture(pixels, width, height);
        const GLuint id = static_cast<GLuint>(reinterpret_cast<uintptr_t>(texture));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
        return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(id));
    }
    void dropCrispTexture() {
        if (!crispTexture_) return;
        const GLuint id = static_cast<GLuint>(reinterpret_cast<uintptr_t>(crispTexture_));
        glDeleteTextures(1, &id);
        crispTexture_ = nullptr;
    }

    void applyIcon() {
        GLFWimage image{icon_->Width, icon_->Height, const_cast<unsigned char*>(icon_->RGBA.data())};
        glfwSetWindowIcon(handle_, 1, &image);
    }

    static GlfwWindowBackend* of(GLFWwindow* w) { return static_cast<GlfwWindowBackend*>(glfwGetWindowUserPointer(w)); }

    // Runs an input handler with the window's ImGui context current, and asks for frames.
    template <class F>
    static void with(GLFWwindow* w, F&& handler) {
        GlfwWindowBackend* self = of(w);
        if (!self || !WindowLoop::Context(self->window_)) return;
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(WindowLoop::Context(self->window_));
        handler();
        ImGui::SetCurrentContext(previous);
        WindowLoop::RequestFrames(self->window_);
    }

    Window& window_;
    uint64_t fontGeneration_ = 0;  // of the atlas this context's texture holds
    GlfwShared& shared_;
    std::string title_;
    Size size_;
    const DecodedImage* icon_ = nullptr;
    GLFWwindow* handle_ = nullptr;
    ImTextureID fontTexture_ = nullptr;
    ImTextureID crispTexture_ = nullptr;
    bool crispWanted_ = false;  // a frame of this window drew rows: it gets a crisp copy
    bool closeRequested_ = false;
    bool capture_ = false;
    std::string openError_;
    HeadlessInput injected_;
    std::vector<KeyPress> presses_;
    bool injecting_ = false;
    Pixels last_;
};

class GlfwPlatform : public Platform {
public:
    ~GlfwPlatform() override {
        SetMainWakeup(nullptr);  // under the queue's lock: no post reaches a terminated GLFW
        SetTextureUploader(nullptr);
        SetTextureDeleter(nullptr);
        glfwTerminate();
    }

    std::unique_ptr<WindowBackend> CreateWindowBackend(Window& window, const std::string& title, Size pixels) override {
        return std::make_unique<GlfwWindowBackend>(window, shared_, title, pixels);
    }

    void PollEvents() override { glfwPollEvents(); }
    void WaitEvents() override { glfwWaitEvents(); }
    void WaitEventsTimeout(double seconds) override { glfwWaitEventsTimeout(seconds); }
    double Time() override { return glfwGetTime(); }

private:
    GlfwShared shared_;
};

}  // namespace

std::expected<std::unique_ptr<Platform>, std::string> NewGlfwPlatform(float* scale) {
    glfwSetErrorCallback(onGlfwError);
    if (!glfwInit()) {
        std::string reason = gLastGlfwError.empty() ? "the window system did not start" : gLastGlfwError;
        return std::unexpected("no display available (" + reason + ")");
    }
    float x = 1, y = 1;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(monitor, &x, &y);
#ifdef __APPLE__
    x = 1;  // the framebuffer carries the scale there; window units are points already
#endif
    if (scale) *scale = x;
    SetMainWakeup([] { glfwPostEmptyEvent(); });
    return std::make_unique<GlfwPlatform>();
}

}  // namespace toolkit::detail
