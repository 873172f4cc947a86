/*
 * Brings the client from nothing to a running state: folders, logger, settings, key file,
 * heartbeat. The order matters, because each step uses what earlier ones made: the log folder and
 * the health result shape the logger, the settings give the final log level and the key path, and
 * the session ID marks both log records and pulses. A failed step ends start-up with an error,
 * except the health probe, the sweep of leftovers and the saving of settings, which are logged and
 * passed over.
 */
#include "config/initialize.h"

#include <sys/stat.h>

#include <cerrno>

#include "build/settings.h"
#include "config/health.h"
#include "util/xencrypt/encrypt.h"
#include "util/xos/dir.h"
#include "util/xos/file.h"
#include "util/xos/leftovers.h"
#include "util/xos/user.h"

namespace config {

// The empty name is listed because generateDefaults sets no LogLevel: a settings file without one
// ends up at Info.
const std::map<std::string, xlog::Level>& logLevels() {
    static const std::map<std::string, xlog::Level> table = {
        {"fatal", xlog::Level::Fatal}, {"error", xlog::Level::Error}, {"info", xlog::Level::Info},
        {"", xlog::Level::Info},       {"debug", xlog::Level::Debug},
    };
    return table;
}

// Unknown names give Debug, not Info. The match is exact, so "warn" and "INFO" both end up at
// Debug.
xlog::Level lookupLogLevel(const std::string& name) {
    auto it = logLevels().find(name);
    return it == logLevels().end() ? xlog::Level::Debug : it->second;
}

// Takes the lower of the two in the enum's order, so reordering xlog::Level would change which
// requests pass through unchanged.
xlog::Level bootstrapLevel(xlog::Level requested) {
    return requested <= xlog::Level::Info ? requested : xlog::Level::Info;
}

// The health probe, the remote log sink and the heartbeat all send this same set.
httpx::Headers collectorHeaders() {
    return {
        {"Authorization", build::REMOTE_LOG_KEY},
        {"CF-Access-Client-Id", build::CLOUDFLARE_SERVICE_ID},
        {"CF-Access-Client-Secret", build::CLOUDFLARE_SERVICE_KEY},
    };
}

// Makes a key only when stat reports that none exists. A key that is there, or that stat fails on
// for another reason, is left alone, since passwords sealed with it could not be opened with a new
// one.
util::Result<void> verifyEncryptFile(const std::string& keyfile, const xlog::Logger&) {
    auto slash = keyfile.find_last_of('/');
    std::string dir = slash == std::string::npos ? "" : keyfile.substr(0, slash + 1);

    struct stat st {};
    if (::stat(keyfile.c_str(), &st) == 0 || errno != ENOENT) return {};
    // Only the last folder is created, as mkdir makes no parents. For the default path that is
    // "encrypt", whose parent initializeSteps has already made.
    if (::stat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return util::Wrap("error creating encrypt directory: ", xos::PathError("stat", dir, errno));
        if (::mkdir(dir.c_str(), 0700) != 0)
            return util::Wrap("error creating encrypt directory: ", xos::PathError("mkdir", dir, errno));
    }
    auto key = xencrypt::GenerateKey(32);
    if (!key) return util::Wrap("error generating key: ", key.error());

    // Written whole or not at all: a cut-short key file would count as present at every later
    // start and never be made again.
    if (auto written = xos::WriteFileAtomic(keyfile, *key, 0600); !written)
        return util::Wrap("error writing keyfile: ", written.error());
    return {};
}

namespace {

// Temporary files of saves (the key's too: they hold it) and tunnel program installs that an
// earlier run was stopped in.
void sweepLeftovers(const std::string& appDir, const xlog::Logger& logger) {
    auto swept = xos::RemoveLeftovers({{appDir, xos::LeftoverKind::Save, "config.yaml"},
                                       {appDir, xos::LeftoverKind::Save, "connections.json"},
                                       {xos::JoinPath(appDir, "encrypt"), xos::LeftoverKind::Save, "key"},
                                       {appDir, xos::LeftoverKind::Install, "cloudflared"},
                                       {xos::TempDir(), xos::LeftoverKind::Download, "cloudflared"}});
    // Results are only logged, at debug level, so a file that cannot be removed does not hold up
    // start-up.
    for (const auto& path : swept.removed) logger.Debug("removed leftover file: " + path);
    for (const auto& error : swept.errors) logger.Debug("error removing leftover files: " + error.message);
}

util::Result<Initialized> initializeSteps(const std::string& configDir, const std::string& appDirName,
                                          const std::string& tagState, xlog::Level requestedLevel,
                                          const InitializeOptions& options) {
    std::string appDir = xos::JoinPath(configDir, appDirName);
    std::string configFile = xos::JoinPath(appDir, "config.yaml");
    std::string logDir = xos::JoinPath(appDir, "log");
    // The folder keeps other users out of the settings and the destinations; the log folder
    // inside it takes its mode.
    if (auto made = xos::MakePrivateDir(appDir); !made)
        return util::Wrap("error creating config directory: ", made.error());
    if (auto made = xos::MakeHeirs(logDir); !made) return util::Wrap("error creating config directory: ", made.error());

    // The logger's time format is RFC 3339 with nanoseconds already (xlog::FormatTimeUTC).
    httpx::Headers headers = collectorHeaders();
    xlog::Level bootLevel = bootstrapLevel(requestedLevel);

    // Probed before the logger exists because the sinks are chosen when it is created; the failure
    // is therefore kept in health and logged a few lines further down.
    auto health = remoteLogHealthCheck(build::REMOTE_LOG_HEALTH_URL, headers, options.healthCheckBound);
    std::optional<xlog::RemoteConfig> remote;
    if (health) {
        remote = xlog::RemoteConfig{.Url = build::REMOTE_LOG_URL, .Headers = headers, .HttpClient = {}};
    }
    // This first logger covers the time until the settings are read. It is the only thing
    // requestedLevel affects here.
    xlog::Created created = xlog::CreateWithSinks(xlog::CreateConfig(bootLevel, false, logDir, "", remote));
    if (!health) created.logger.Error("remote log health check failed, using local log", {xlog::Err(health.error())});

    auto loaded = NewConfig(configFile);
    if (loaded.error) return util::Wrap("error loading configuration file: ", *loaded.error);
    Config config = std::move(loaded.config);
    // Set after the file was merged, so the caller's value wins over a stored one, even when it is
    // empty. The Save below then stores it.
    config.TagState = tagState;

    auto user = xos::TrueUserName();
    if (!user) return util::Wrap("error getting true user name: ", user.error());

    std::string sessionID = config.SessionIDText();
    // Adds the run's identity to the first logger and replaces its level with the one from the
    // settings, whatever requestedLevel was.
    xlog::Logger logger = created.logger.With("session.id", sessionID)
                              .With("runtime.goos", build::TARGET_OS)
                              .With("runtime.goarch", build::TARGET_ARCH)
                              .With("application.user", *user)
                              .With("application.directory", appDirName)
                              .With("application.build", build::APP_BUILD)
                              .With("application.name", build::APP_NAME)
                              .With("application.version", build::APP_VERSION)
                              .With("application.environment", build::APP_ENVIRONMENT)
                              .With("application.dashboard", build::UPDATE_DOWNLOAD_URL)
                              .WithLevel(lookupLogLevel(config.LogLevel));
    logger.Debug("created logger and loaded from config: " + config.GetFullPath());
    // Runs before this run's own Save and key write, so neither has a temporary file in place that
    // the sweep could take for a leftover.
    sweepLeftovers(appDir, logger);

    // A full disk must not keep the client from starting: the record as read serves the run.
    std::optional<util::Error> saveError;
    // On a first run NewConfig has created the file empty; this call fills it with the defaults. A
    // failure is also handed to the caller in the result.
    if (auto saved = config.Save(); !saved) {
        saveError = util::Wrap("error saving defaults to config file: ", saved.error()).error();
        logger.Error("error saving defaults to config file", {xlog::Err(saved.error())});
    }
    // Needs the loaded settings, as they may name another key path. Unlike a failed save, a
    // failure here ends start-up.
    if (auto key = verifyEncryptFile(config.Keyfile, logger); !key) return std::unexpected(key.error());
    logger.Debug("verified encryption file: " + config.Keyfile);

    Pulse pulse{.sessionID = sessionID,
                .appName = build::APP_NAME,
                .appBuild = build::APP_BUILD,
                .appDirectory = appDirName,
                .appVersion = build::APP_VERSION,
                .appEnvironment = build::APP_ENVIRONMENT,
                .user = *user};
    // Started after the last step that can return an error, so a failed start-up leaves no
    // heartbeat thread behind. It runs even when the health probe failed.
    auto heartbeat = startHeartbeat(logger, pulse, build::REMOTE_LOG_URL, headers, options.heartbeat);

    logger.Info("initialized logger: " + logDir);
    logger.Info("initialized config: " + config.GetFullPath());
    return Initialized{std::move(config), std::move(logger), std::move(created.sinks), std::move(heartbeat),
                       std::move(saveError)};
}

}  // namespace

// Puts one common prefix on whatever error a step returned, ahead of the step's own text.
util::Result<Initialized> initialize(const std::string& configDir, const std::string& appDirName,
                                     const std::string& tagState, xlog::Level requestedLevel,
                                     const InitializeOptions& options) {
    auto result = initializeSteps(configDir, appDirName, tagState, requestedLevel, options);
    if (!result) return util::Wrap("error initializing config: ", result.error());
    return result;
}

// Uses the default options; initialize lets a caller choose the health check's bound and the
// heartbeat's timing.
util::Result<Initialized> Initialize(const std::string& configDir, const std::string& appDirName,
                                     const std::string& tagState, xlog::Level requestedLevel) {
    return initialize(configDir, appDirName, tagState, requestedLevel, InitializeOptions{});
}

}  // namespace config
