// Windows without a display: ImGui frames are built (fonts included) and not rendered.
// Input is injected by the test driver. Internal to the toolkit and its tests.
#pragma once

#include <string>
#include <utility>

#include "toolkit/loop.h"

namespace toolkit::detail {

class HeadlessWindowBackend : public WindowBackend {
public:
    HeadlessWindowBackend(Window& window, Size pixels);

    HeadlessInput& Input() { return input_; }
    bool Focused() const { return focused_; }
    // Simulates the window system giving or taking the keyboard focus.
    void SetFocused(bool focused);
    // Simulates the user closing the window.
    void RequestClose() { closeRequested_ = true; }

    void SetTitle(const std::string&) override {}
    void SetSize(Size pixels) override { size_ = pixels; }
    Size GetSize() const override { return size_; }
    void Show() override {}
    void Hide() override {}
    void RequestFocus() override { SetFocused(true); }
    void SetIcon(const DecodedImage&) override {}
    bool BeginFrame() override;
    void EndFrame() override {}
    bool TakeCloseRequest() override;
    void SetClipboard(const std::string& text) override { clipboard_ = text; }
    std::string GetClipboard() override { return clipboard_; }
    std::optional<Pixels> ReadPixels() override { return std::nullopt; }
    HeadlessInput& InjectedInput() override { return input_; }
    std::vector<KeyPress> TakeKeyPresses() override { return std::exchange(input_.Presses, {}); }

private:
    Window& window_;
    Size size_;
    HeadlessInput input_;
    bool focused_ = false;
    bool closeRequested_ = false;
    std::string clipboard_;
};

}  // namespace toolkit::detail
