// The client update check without its dialog: which version the user's channel offers,
// whether it is offered at all, and the "Skip" answer. The window layer shows the offer.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "util/error.h"
#include "util/xlog/logger.h"
#include "ztr/version.h"
#include "ztr/ztr.h"

namespace ztr {

// The newest valid version of the user's update channel: the next release's version when
// the channel is exactly "next" and that version ranks above the stable one, else the stable
// version. A malformed stable or next version is an error whatever the channel.
util::Result<Version> determineUpdateChannel(const config::Config& cfg, const xlog::Logger& logger,
                                             const ClientInformation& info);

// What the update dialog shows.
struct UpdateOffer {
    Version Newest;
    std::string Title;        // "v<canonical> Available"
    std::string Notes;        // Markdown notes of the stable release, whichever channel won
    std::string DownloadURL;  // UPDATE_DOWNLOAD_URL; empty: a dialog with "OK" only
};

// Compares the running version with the newest valid one. A development build ("DEV")
// counts as "1.0.0" from here on (APP_VERSION is replaced for the rest of the run). Returns
// the offer to show, or nothing when the version is skipped, not newer, or a version cannot
// be read; every outcome is logged, errors at error level.
std::optional<UpdateOffer> DecideClientUpdate(const config::Config& cfg, const xlog::Logger& logger,
                                              const ClientInformation& info);

// The dialog's "Skip": remembers the offered version's canonical text and saves the
// settings; a save error is ignored.
void SkipOffer(config::Config& cfg, const UpdateOffer& offer);

}  // namespace ztr
