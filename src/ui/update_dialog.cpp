/*
 * Turns an update decision into a dialog: the comparison asks for an offer and, when there is one,
 * builds its dialog and queues it. The answer callback runs after both functions have returned, so
 * it captures a copy of the offer, a share of the settings and only a weak window.
 */
#include "ui/update_dialog.h"

#include "toolkit/app.h"
#include "toolkit/richtext.h"
#include "util/xcmd/xcmd.h"

namespace ui {

toolkit::DialogPtr newUpdateDialog(const toolkit::WindowPtr& window, const std::shared_ptr<config::Config>& config,
                                   const ztr::UpdateOffer& offer) {
    auto notes = toolkit::NewRichTextFromMarkdown(offer.Notes);
    notes->SetWrapping(true);
    // Without a page to open there is nothing to choose, so this form has no callback and stores
    // no skip value.
    if (offer.DownloadURL.empty()) return toolkit::NewCustom(offer.Title, "OK", notes, window);

    std::weak_ptr<toolkit::Window> weakWindow = window;
    auto dialog = toolkit::NewCustomConfirm(
        offer.Title, "Download", "Skip", notes,
        [weakWindow, config, offer](bool download) {
            if (!download) {
                ztr::SkipOffer(*config, offer);
                return;
            }
            // Opened before the window is looked up, so the page still opens when the window is
            // gone; only the notices are lost.
            auto opened = xcmd::OpenFile(offer.DownloadURL);
            auto w = weakWindow.lock();
            if (!w) return;
            if (!opened) {
                w->ShowNotice("The download page could not be opened: " + opened.error().message,
                              toolkit::NoticeKind::Error);
                return;
            }
            w->ShowNotice("Opening the download page in the browser");
            if (w->GetApp()) w->GetApp()->SendNotification({kDownloadNotificationTitle, kDownloadNotificationText});
        },
        window);
    // "Skip" hides this version for good; Escape only puts the offer away until the next start.
    dialog->SetEscapeWithoutAnswer();
    return dialog;
}

void ztrCompareVersions(const toolkit::WindowPtr& window, const std::shared_ptr<config::Config>& config,
                        const xlog::Logger& logger, const ztr::ClientInformation& info) {
    // The settings must not be null: they are dereferenced here and again when the offer is
    // skipped.
    auto offer = ztr::DecideClientUpdate(*config, logger, info);
    if (!offer) return;
    // After any report already open, and before the ones to come: one dialog at a time.
    newUpdateDialog(window, config, *offer)->ShowInTurn();
}

}  // namespace ui
