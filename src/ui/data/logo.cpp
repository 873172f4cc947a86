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
    title->SetColor(IM_COL32_WHITE);
    auto titleRow = toolkit::NewHBox({icon, title});

    auto credit = toolkit::NewLabel("Powered by Cloudflare\xC2\xAE");
    credit->SetBold(true);
    credit->SetTextSize(16);
    credit->SetColor(IM_COL32_WHITE);
    auto mark = toolkit::NewImageFromResource(CloudflareIcon());
    mark->SetFillMode(toolkit::FillMode::Contain);
    mark->SetMinSize({30, 30});
    auto creditRow = toolkit::NewHBox({credit, mark});

    auto rows = toolkit::NewVBox({titleRow, toolkit::NewBorder(nullptr, nullptr, nullptr, creditRow)});
    return toolkit::NewBorder(nullptr, nullptr, nullptr, nullptr, {toolkit::NewCenter({rows})});
}

}  // namespace data
