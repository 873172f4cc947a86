/*
 * Shows a single icon glyph centred in its area. The setters only store the value and ask for a
 * redraw; Draw then looks up the glyph and colour afresh.
 */
#include "toolkit/iconview.h"

#include <imgui.h>

#include "toolkit/draw_util.h"
#include "toolkit/fonts.h"
#include "toolkit/frame.h"
#include "toolkit/mainthread.h"
#include "toolkit/theme.h"

namespace toolkit {
namespace {
constexpr float kIconUnits = 14;  // the size icons have in buttons
}

void IconView::SetIcon(Icon icon) {
    icon_ = icon;
    RequestRedraw();
}

void IconView::SetColor(std::optional<ImU32> color) {
    color_ = color;
    RequestRedraw();
}

Size IconView::MinSize() {
    const float side = theme::WidgetHeight();  // lines up with the buttons of a row
    return {side, side};
}

void IconView::Draw(const Rect& area) {
    const std::string_view glyph = IconText(icon_);
    const TextStyle style{false, kIconUnits};
    const Size size = fonts::Measure(glyph, style);
    // Half the spare space goes on each side: a glyph 14 wide in an area 30 wide starts 8 in.
    detail::DrawText(ImGui::GetWindowDrawList(),
                     {area.X + (area.Width - size.Width) / 2, area.Y + (area.Height - size.Height) / 2}, glyph, style,
                     color_ ? theme::Follow(*color_) : theme::Foreground());
    // Records the whole area, not just the glyph, and does so even for Icon::None, whose text is
    // empty.
    detail::RecordHit(this, "icon", std::string(IconName(icon_)), area, true, icon_);
}

std::shared_ptr<IconView> NewIcon(Icon icon) { return std::make_shared<IconView>(icon); }

}  // namespace toolkit
