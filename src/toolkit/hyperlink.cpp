/*
 * Draws a line of text that reacts to clicks and underlines it while hovered. Draw finds the click
 * and passes it to Activate, which picks between the handler and the address and queues the result
 * through detail::Defer. Code that calls Activate directly therefore gets the same behaviour as a
 * mouse click.
 */
#include "toolkit/hyperlink.h"

#include <imgui.h>

#include "toolkit/app.h"
#include "toolkit/draw_util.h"
#include "toolkit/fonts.h"
#include "toolkit/frame.h"
#include "toolkit/mainthread.h"
#include "toolkit/theme.h"

namespace toolkit {
namespace {
float padX() { return 4 * theme::Scale(); }
float padY() { return 6 * theme::Scale(); }
}  // namespace

Hyperlink::Hyperlink(std::string text, std::string url) : text_(std::move(text)), url_(std::move(url)) {}

void Hyperlink::SetText(std::string text) {
    text_ = std::move(text);
    RequestRedraw();
}

void Hyperlink::SetURL(std::string url) {
    url_ = std::move(url);
    RequestRedraw();
}

// Padding counts on both sides: at scale 1, a text of 100 by 16 asks for 108 by 28.
Size Hyperlink::MinSize() {
    Size text = fonts::Measure(text_, {});
    return {text.Width + 2 * padX(), text.Height + 2 * padY()};
}

void Hyperlink::Draw(const Rect& area) {
    const Size text = fonts::Measure(text_, {});
    const Rect textArea{area.X + padX(), area.Y + (area.Height - text.Height) / 2, text.Width, text.Height};
    // Every hyperlink uses the label "link", so the object's address keeps their ImGui IDs apart.
    ImGui::PushID(this);
    bool hovered = false;
    const bool clicked = detail::ClickArea("link", textArea, &hovered) && !Disabled();
    ImGui::PopID();
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImU32 color = Disabled() ? theme::DisabledForeground() : theme::HyperlinkColor();
    detail::DrawText(list, {textArea.X, textArea.Y}, text_, {}, color);
    if (hovered && !Disabled()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        const float y = textArea.Y + textArea.Height - 1;
        detail::SmoothSampling smooth(list);  // anti-aliased lines sample between texels
        list->AddLine(ImVec2(textArea.X, y), ImVec2(textArea.X + textArea.Width, y), color, 1.0f);
    }
    if (clicked) Activate(0);
    detail::RecordHit(this, "hyperlink", text_, textArea, !Disabled());
}

// The part is ignored. Returns true only if something was queued: a disabled link, or one with
// neither handler nor address, gives false.
bool Hyperlink::Activate(int) {
    if (Disabled()) return false;
    if (OnTapped) {
        detail::Defer(OnTapped);
    } else if (!url_.empty()) {
        // The lambda owns a copy, so it needs neither this widget nor its current url_ when it
        // runs.
        std::string url = url_;
        detail::Defer([url] { OpenURL(url); });
    } else {
        return false;
    }
    return true;
}

std::shared_ptr<Hyperlink> NewHyperlink(std::string text, std::string url) {
    return std::make_shared<Hyperlink>(std::move(text), std::move(url));
}

}  // namespace toolkit
