// Short notices over the bottom of a window ("Copied", "Export failed: ..."): what an action did,
// said where the user is looking, without a dialog to dismiss. A notice shows for a few seconds,
// fades and is gone; at most three show at once (the oldest leaves first).
//
// Lifecycle: Window::ShowNotice -> shown from the next frame -> fading during its last 300 ms
// (the only time it asks for continuous frames) -> removed. The loop sleeps until the next fade
// starts, so a notice on screen costs no frames while it stands still.
#pragma once

#include <chrono>
#include <string>

namespace toolkit {

enum class NoticeKind { Info, Error };

struct Notice {
    using Clock = std::chrono::steady_clock;

    std::string Text;
    NoticeKind Kind = NoticeKind::Info;
    Clock::time_point Shown;
    Clock::duration Life;

    Clock::time_point Ends() const { return Shown + Life; }
};

// How long a notice stands: errors stay longer, as they carry more to read.
inline constexpr std::chrono::milliseconds kNoticeLife{4000};
inline constexpr std::chrono::milliseconds kErrorNoticeLife{7000};
inline constexpr std::chrono::milliseconds kNoticeFade{300};
inline constexpr size_t kMaxNotices = 3;

}  // namespace toolkit
