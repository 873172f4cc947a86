/*
 * Runs toolkit windows without a display. The platform creates one backend per window, and its
 * event calls return at once, so nothing here blocks. A test driver edits the HeadlessInput a
 * backend holds, and the next BeginFrame copies it into the current ImGui context, where widgets
 * read it like real device input. The backend constructor prepares that context beforehand with
 * the key map and clipboard callbacks.
 */
#include "toolkit/loop.h"
#include "toolkit/headless.h"

#include <imgui.h>

#include <chrono>
#include <cstring>

#include "toolkit/app.h"

namespace toolkit::detail {
namespace {

// GLFW's key codes, so that tests and shortcuts speak the same numbers on both backends.
constexpr int kTab = 258, kLeft = 263, kRight = 262, kUp = 265, kDown = 264, kPageUp = 266, kPageDown = 267,
              kHome = 268, kEnd = 269, kInsert = 260, kDelete = 261, kBackspace = 259, kSpace = 32, kEnter = 257,
              kEscape = 256, kKpEnter = 335;

const char* getClipboard(void* user) {
    static std::string copy;
    // ImGui gets a bare pointer, so the text must outlive this call. The static string keeps it
    // valid until the next read, from whichever window that comes.
    copy = static_cast<HeadlessWindowBackend*>(user)->GetClipboard();
    return copy.c_str();
}

void setClipboard(void* user, const char* text) { static_cast<HeadlessWindowBackend*>(user)->SetClipboard(text); }

class HeadlessPlatform : public Platform {
public:
    std::unique_ptr<WindowBackend> CreateWindowBackend(Window& window, const std::string&, Size pixels) override {
        return std::make_unique<HeadlessWindowBackend>(window, pixels);
    }
    void PollEvents() override {}
    void WaitEvents() override {}
    void WaitEventsTimeout(double) override {}
    double Time() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

}  // namespace

// Works on the current ImGui context. Position, buttons, keys and modifiers are states and persist
// across frames until the driver changes them.
void ApplyInjectedInput(HeadlessInput& input) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(input.Mouse.X, input.Mouse.Y);
    for (int i = 0; i < 5; ++i) io.MouseDown[i] = input.Buttons[i];
    // The size is that of ImGui's array, so input.Keys must be at least as large.
    std::memcpy(io.KeysDown, input.Keys, sizeof io.KeysDown);
    io.KeyCtrl = input.Ctrl;
    io.KeyShift = input.Shift;
    io.KeyAlt = input.Alt;
    io.KeySuper = input.Super;
    io.MouseWheel = input.Wheel;
    // Wheel and characters are one-time events: left in place, they would scroll or type again on
    // every frame.
    input.Wheel = 0;
    if (!input.Characters.empty()) {
        io.AddInputCharactersUTF8(input.Characters.c_str());
        input.Characters.clear();
    }
}

HeadlessWindowBackend::HeadlessWindowBackend(Window& window, Size pixels) : window_(window), size_(pixels) {
    // Setup needs this window's own context. The previous one is restored at the end, so a window
    // can be created while another is in use.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(WindowLoop::Context(window));
    ImGuiIO& io = ImGui::GetIO();
    io.BackendPlatformName = "headless";
    io.KeyMap[ImGuiKey_Tab] = kTab;
    io.KeyMap[ImGuiKey_LeftArrow] = kLeft;
    io.KeyMap[ImGuiKey_RightArrow] = kRight;
    io.KeyMap[ImGuiKey_UpArrow] = kUp;
    io.KeyMap[ImGuiKey_DownArrow] = kDown;
    io.KeyMap[ImGuiKey_PageUp] = kPageUp;
    io.KeyMap[ImGuiKey_PageDown] = kPageDown;
    io.KeyMap[ImGuiKey_Home] = kHome;
    io.KeyMap[ImGuiKey_End] = kEnd;
    io.KeyMap[ImGuiKey_Insert] = kInsert;
    io.KeyMap[ImGuiKey_Delete] = kDelete;
    io.KeyMap[ImGuiKey_Backspace] = kBackspace;
    io.KeyMap[ImGuiKey_Space] = kSpace;
    io.KeyMap[ImGuiKey_Enter] = kEnter;
    io.KeyMap[ImGuiKey_Escape] = kEscape;
    io.KeyMap[ImGuiKey_KeyPadEnter] = kKpEnter;
    io.KeyMap[ImGuiKey_A] = 'A';
    io.KeyMap[ImGuiKey_C] = 'C';
    io.KeyMap[ImGuiKey_V] = 'V';
    io.KeyMap[ImGuiKey_X] = 'X';
    io.KeyMap[ImGuiKey_Y] = 'Y';
    io.KeyMap[ImGuiKey_Z] = 'Z';
    io.GetClipboardTextFn = getClipboard;
    io.SetClipboardTextFn = setClipboard;
    io.ClipboardUserData = this;
    ImGui::SetCurrentContext(previous);
}

void HeadlessWindowBackend::SetFocused(bool focused) {
    // Repeating the current state is ignored, so FocusChanged fires only on a real change.
    if (focused == focused_) return;
    focused_ = focused;
    WindowLoop::RequestFrames(window_);
    AppLoop::FocusChanged(window_, focused);
}

bool HeadlessWindowBackend::BeginFrame() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(size_.Width, size_.Height);
    io.DisplayFramebufferScale = ImVec2(1, 1);
    // A fixed step makes ImGui's timing depend on the number of frames, not on real time: 60
    // frames are one second.
    io.DeltaTime = 1.0f / 60.0f;
    ApplyInjectedInput(input_);
    return true;
}

bool HeadlessWindowBackend::TakeCloseRequest() {
    // Reading clears the request, so one RequestClose is reported once.
    const bool requested = closeRequested_;
    closeRequested_ = false;
    return requested;
}

std::unique_ptr<Platform> NewHeadlessPlatform() { return std::make_unique<HeadlessPlatform>(); }

}  // namespace toolkit::detail
