// The start-up routine that turns a bare process into a configured client: directories, the
// logger with its sinks, the settings record, the run's context fields, the key file and the
// heartbeat. Runs once per process, on the thread that runs the gui command.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "config/config.h"
#include "config/heartbeat.h"
#include "util/error.h"
#include "util/http/http.h"
#include "util/xlog/sinks.h"

namespace config {

// Level names of the settings file; a name not in the table reads as debug.
const std::map<std::string, xlog::Level>& logLevels();
xlog::Level lookupLogLevel(const std::string& name);

// The level of the logger used before the settings are read: the requested one, at most info.
xlog::Level bootstrapLevel(xlog::Level requested);

// "Authorization", "CF-Access-Client-Id", "CF-Access-Client-Secret" from the build settings;
// shared by the health check, the remote sink and the heartbeat. Never logged.
httpx::Headers collectorHeaders();

struct Initialized {
    Config config;
    xlog::Logger logger;                          // the run's logger
    std::shared_ptr<xlog::Sinks> sinks;           // its sinks (empty after a fallback)
    std::shared_ptr<HeartbeatControl> heartbeat;  // the client never stops it
    // The settings file could not be rewritten ("error saving defaults to config file: ..."):
    // the run goes on with the record as read, and the window shows this error.
    std::optional<util::Error> saveError;
};

struct InitializeOptions {
    // The window is not shown before the probe ends, and a collector slower than this is of
    // little use to the run; an unhealthy one costs only the remote copy of the events.
    std::chrono::seconds healthCheckBound{3};
    HeartbeatOptions heartbeat;
};

// Errors come back as "error initializing config: <cause>". The application folder is made, or
// tightened, to 0700 first (xos::MakePrivateDir). A settings file that cannot be rewritten is no
// error: see Initialized::saveError.
util::Result<Initialized> Initialize(const std::string& configDir, const std::string& appDirName,
                                     const std::string& tagState, xlog::Level requestedLevel);
util::Result<Initialized> initialize(const std::string& configDir, const std::string& appDirName,
                                     const std::string& tagState, xlog::Level requestedLevel,
                                     const InitializeOptions& options);

// Makes the key file (64 lower-case hex digits, 0600) when it does not exist, its directory
// (0700, that one level) when missing. An existing key file, or one whose status cannot be
// read, is left alone.
util::Result<void> verifyEncryptFile(const std::string& keyfile, const xlog::Logger& logger);

}  // namespace config
