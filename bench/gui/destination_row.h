// The row of a destination list as the list view builds it: state icon and busy bar, name and
// address, four buttons.
#pragma once

#include "toolkit/toolkit.h"

namespace guibench {

inline toolkit::WidgetPtr DestinationRow() {
    auto busy = toolkit::NewProgressBarInfinite();
    busy->Hide();
    auto left = toolkit::NewHBox({toolkit::NewIcon(toolkit::Icon::CheckBoxEmpty), busy});
    auto center = toolkit::NewHBox({toolkit::NewHBox({toolkit::NewLabel("error"), toolkit::NewLabel("error")})});
    auto play = toolkit::NewButtonWithIcon("", toolkit::Icon::Play, nullptr);
    play->Hide();
    auto right = toolkit::NewHBox({toolkit::NewButtonWithIcon("", toolkit::Icon::Information, nullptr),
                                   toolkit::NewButtonWithIcon("", toolkit::Icon::Edit, nullptr), play,
                                   toolkit::NewButtonWithIcon("Start", toolkit::Icon::Login, nullptr)});
    return toolkit::NewBorder(nullptr, nullptr, left, right, {center});
}

// Binds a row to a name and address.
inline void BindRow(const toolkit::WidgetPtr& row, const std::string& name, const std::string& url) {
    auto border = std::static_pointer_cast<toolkit::Container>(row);
    auto center = std::static_pointer_cast<toolkit::Container>(border->Objects()[1]);  // left, centre, right
    auto labels = std::static_pointer_cast<toolkit::Container>(center->Objects()[0]);
    std::static_pointer_cast<toolkit::Label>(labels->Objects()[0])->SetText(name);
    std::static_pointer_cast<toolkit::Label>(labels->Objects()[1])->SetText(url);
}

}  // namespace guibench
