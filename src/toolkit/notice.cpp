// Window's notices (see notice.h): kept, expired and drawn here, apart from the window's frame.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "toolkit/draw_util.h"
#include "toolkit/fonts.h"
#include "toolkit/frame.h"
#include "toolkit/theme.h"
#include "toolkit/app.h"
#include "toolkit/window.h"

namespace toolkit {

void Window::ShowNotice(std::string text, NoticeKind kind, std::chrono::milliseconds life) {
    // A life of zero or less stands for the default of the notice's kind.
    if (life.count() <= 0) life = kind == NoticeKind::Error ? kErrorNoticeLife : kNoticeLife;
    // Notices are appended, so the first is the oldest and makes room for the new one.
    if (notices_.size() >= kMaxNotices) notices_.erase(notices_.begin());
    notices_.push_back({std::move(text), kind, Notice::Clock::now(), life});
    requestFrames();
    app_->windowChanged(*this, WindowChange::NoticeShown);
}

// Drops ended notices and answers the earliest fade start still ahead, or nullopt when there is
// none. With a fade of 1 s and notices ending in 3 s and 5 s, that is 2 s from `now`.
std::optional<Notice::Clock::time_point> Window::expireNotices(Notice::Clock::time_point now) {
    const size_t before = notices_.size();
    std::erase_if(notices_, [now](const Notice& notice) { return notice.Ends() <= now; });
    if (notices_.size() != before) requestFrames();
    std::optional<Notice::Clock::time_point> next;
    for (const auto& notice : notices_) {
        // A fading notice animates (continuous frames); the loop only needs to wake for the
        // start of the next fade.
        const auto fade = notice.Ends() - kNoticeFade;
        if (fade > now && (!next || fade < *next)) next = fade;
    }
    return next;
}

void Window::drawNotices(detail::FrameContext& frame) {
    const auto now = Notice::Clock::now();
    // Expired again against this frame's own clock reading, so the time left is above zero for
    // every notice drawn below.
    std::erase_if(notices_, [now](const Notice& notice) { return notice.Ends() <= now; });
    if (notices_.empty()) return;
    const ImGuiIO& io = ImGui::GetIO();
    const float s = theme::Scale();
    const float pad = theme::InnerPadding();
    const float margin = 12 * s;
    const TextStyle style{};
    // At scale 1, a display 400 wide allows 376 and one 1000 wide stops at 560; below 144 the
    // floor of 120 wins over the margins.
    const float maxWidth = std::max(120 * s, std::min(560 * s, io.DisplaySize.x - 2 * margin));

    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    // Covers the whole display, so it must take no inputs and paint no background, or it would
    // block and hide the widgets beneath.
    ImGui::Begin("##notices", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoInputs |
                     ImGuiWindowFlags_NoBackground);
    // Raised in every frame that has notices, since a window opened or focused later would
    // otherwise cover them.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImDrawList* list = ImGui::GetWindowDrawList();
    float bottom = io.DisplaySize.y - margin;
    // The newest stands lowest, nearest to where the eye already is.
    for (auto it = notices_.rbegin(); it != notices_.rend(); ++it) {
        const Notice& notice = *it;
        const auto left = notice.Ends() - now;
        float alpha = 1.0f;
        // Opacity falls in a straight line over the fade: with a quarter of it left, alpha is
        // 0.25. Setting `animating` keeps frames coming meanwhile.
        if (left < kNoticeFade) {
            alpha =
                std::clamp(std::chrono::duration<float>(left) / std::chrono::duration<float>(kNoticeFade), 0.0f, 1.0f);
            frame.animating = true;
        }
        const std::string text = detail::FitText(notice.Text, style, maxWidth - 2 * pad);
        const Size measured = fonts::Measure(text, style);
        // Centred across and built upwards from `bottom`: on a display 800 wide, text 100 wide
        // with padding 8 gives x = 350 - 8 = 342 and a width of 116.
        const Rect box{(io.DisplaySize.x - measured.Width) / 2 - pad, bottom - measured.Height - 2 * pad,
                       measured.Width + 2 * pad, measured.Height + 2 * pad};
        const bool error = notice.Kind == NoticeKind::Error;
        // Multiplies the colour's own alpha instead of replacing it, so a translucent theme colour
        // stays translucent in proportion.
        auto faded = [alpha](ImU32 colour) {
            ImVec4 c = ImGui::ColorConvertU32ToFloat4(colour);
            c.w *= alpha;
            return ImGui::ColorConvertFloat4ToU32(c);
        };
        list->AddRectFilled(detail::MinOf(box), detail::MaxOf(box),
                            faded(error ? theme::ErrorSurface() : theme::Surface()), theme::CornerRadius());
        list->AddRect(detail::MinOf(box), detail::MaxOf(box),
                      faded(error ? theme::ErrorColor() : theme::SeparatorColor()), theme::CornerRadius());
        detail::DrawText(list, {box.X + pad, box.Y + pad}, text, style, faded(theme::Foreground()));
        // Listed with the whole text: a reader (or test) gets what the cut drawing leaves out.
        detail::RecordHit(nullptr, error ? "notice-error" : "notice", notice.Text, box, false);
        // The next older notice ends a scaled gap of 6 above this box, whatever the box's height.
        bottom = box.Y - 6 * s;
    }
    ImGui::End();
}

}  // namespace toolkit
