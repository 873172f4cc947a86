/*
 * Decides whether a newer client release is offered and records a refusal. DecideClientUpdate
 * takes the candidate from determineUpdateChannel, then drops it if it matches the stored skip
 * text or does not rank above the running version. SkipOffer writes that skip text into the
 * settings, where the next decision finds it.
 */
#include "ztr/update_decision.h"

#include "build/settings.h"

namespace ztr {

namespace {

// The result is a reference, so the fallback for settings without a SelfUpdate section has to be
// static; a plain local would be gone on return.
const std::string& channelOf(const config::Config& cfg) {
    static const std::string none;
    return cfg.SelfUpdate ? cfg.SelfUpdate->Channel : none;
}

const std::string& skipOf(const config::Config& cfg) {
    static const std::string none;
    return cfg.SelfUpdate ? cfg.SelfUpdate->Skip : none;
}

}  // namespace

util::Result<Version> determineUpdateChannel(const config::Config& cfg, const xlog::Logger& logger,
                                             const ClientInformation& info) {
    auto stable = ParseVersion(info.ZTRelease.Active.Version);
    if (!stable) return util::Wrap("error parsing stable version: ", stable.error());

    // Tested before parsing because ParseVersion refuses empty text, and a release without a next
    // version should fall back to stable.
    if (info.ZTRelease.Next.Version.empty()) {
        logger.Debug("no next version found; using stable");
        return *stable;
    }
    auto next = ParseVersion(info.ZTRelease.Next.Version);
    if (!next) return util::Wrap("error parsing next version: ", next.error());

    // With stable 1.4.0, a next version of 1.4.0-rc1 ranks lower and stable is used; 1.5.0-rc1
    // ranks higher and is returned.
    if (channelOf(cfg) == "next" && GreaterThan(*next, *stable)) {
        logger.Debug("using next channel");
        return *next;
    }
    logger.Debug("using stable channel");
    return *stable;
}

std::optional<UpdateOffer> DecideClientUpdate(const config::Config& cfg, const xlog::Logger& logger,
                                              const ClientInformation& info) {
    logger.Debug("checking client version...");
    // Has to happen before ParseVersion, which would refuse "DEV" for want of a leading digit.
    if (build::APP_VERSION == "DEV") {
        build::APP_VERSION = "1.0.0";
        logger.Debug("app version is dev setting to " + build::APP_VERSION + " for testing");
    }

    auto current = ParseVersion(build::APP_VERSION);
    if (!current) {
        logger.Error("error parsing current version: " + current.error().message);
        return std::nullopt;
    }
    auto newest = determineUpdateChannel(cfg, logger, info);
    if (!newest) {
        logger.Error("error determining update channel: " + newest.error().message);
        return std::nullopt;
    }

    std::string newestText = newest->String();
    logger.Debug("newest valid version: " + newestText);

    const std::string& skip = skipOf(cfg);
    // Compares text, not rank: SkipOffer stores the canonical form, so a stored "v1.3" would not
    // match "1.3.0". An empty skip matches nothing, as canonical text is never empty here.
    if (newestText == skip) {
        logger.Debug("new version (" + newestText + ") matches requested skip (" + skip + ");skipping update check");
        return std::nullopt;
    }
    if (!GreaterThan(*newest, *current)) {
        logger.Debug("new version (" + newestText + ") is not greater than current version (" + current->String() +
                     ");skipping update check");
        return std::nullopt;
    }

    UpdateOffer offer;
    offer.Newest = *newest;
    offer.Title = "v" + newestText + " Available";
    offer.Notes = info.ZTRelease.Active.Notes;
    offer.DownloadURL = build::UPDATE_DOWNLOAD_URL;
    return offer;
}

void SkipOffer(config::Config& cfg, const UpdateOffer& offer) {
    // Created only when absent, so that an existing section keeps its Channel.
    if (!cfg.SelfUpdate) cfg.SelfUpdate.emplace();
    cfg.SelfUpdate->Skip = offer.Newest.String();
    (void)cfg.Save();
}

}  // namespace ztr
