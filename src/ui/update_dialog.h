// The client update offer of the first start-up stage: compares the running version with the
// release information and, when a newer version is offered and not skipped, shows its dialog
// on the main window.
//
// Runs on the user-interface thread. The dialog is shown and the call returns at once; its
// buttons run later on that thread and touch only the settings' skip value. Nothing is kept
// between calls.
#pragma once

#include <memory>

#include "config/config.h"
#include "toolkit/dialog.h"
#include "toolkit/window.h"
#include "util/xlog/logger.h"
#include "ztr/update_decision.h"
#include "ztr/ztr.h"

namespace ui {

inline constexpr const char* kDownloadNotificationTitle = "Opened Download Page";
inline constexpr const char* kDownloadNotificationText = "Please download the update and start new application binary.";

// The dialog of an offer: "Download" / "Skip" with a download page, else "OK" only. Built, not
// shown. "Download" opens the page and notifies (whatever the notification setting says);
// "Skip" stores the offered version's canonical text and saves the settings.
toolkit::DialogPtr newUpdateDialog(const toolkit::WindowPtr& window, const std::shared_ptr<config::Config>& config,
                                   const ztr::UpdateOffer& offer);

// Decides the offer (every outcome is logged) and shows its dialog when there is one.
void ztrCompareVersions(const toolkit::WindowPtr& window, const std::shared_ptr<config::Config>& config,
                        const xlog::Logger& logger, const ztr::ClientInformation& info);

}  // namespace ui
