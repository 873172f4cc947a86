/*
 * Builds the logo block from nested boxes: an icon and title row above a credit row, the pair
 * centred as one unit.
 */
#include "ui/data/logo.h"

#include "toolkit/toolkit.h"
#include "ui/data/resources.h"

namespace data {

toolkit::WidgetPtr OrvaneCloudflareLogo() {
    auto icon = toolkit::NewImageFromResource(OrvaneIcon());
    icon->SetFillMode(toolkit::FillMode::Contain);
    icon->SetMinSize({75, 75});
    auto title = toolkit::NewLabel("Orvane Zero Trust Network Access");
    title->SetBold(true);
    title->SetTextSize(24);
    auto titleRow = toolkit::NewHBox({icon, title});

    // The two escaped bytes are the UTF-8 form of the registered sign.
    auto credit = toolkit::NewLabel("Powered by Cloudflare\xC2\xAE");
    credit->SetBold(true);
    credit->SetTextSize(16);
    auto mark = toolkit::NewImageFromResource(CloudflareIcon());
    mark->SetFillMode(toolkit::FillMode::Contain);
    mark->SetMinSize({30, 30});
    mark->SetTintOnLight(IM_COL32(88, 112, 150, 255));  // the white cloud, slate blue on a light window
    auto creditRow = toolkit::NewHBox({credit, mark});

    // The border's fourth slot is its right edge, which pushes the credit row to the right under
    // the wider title row.
    auto rows = toolkit::NewVBox({titleRow, toolkit::NewBorder(nullptr, nullptr, nullptr, creditRow)});
    return toolkit::NewBorder(nullptr, nullptr, nullptr, nullptr, {toolkit::NewCenter({rows})});
}

}  // namespace data
