// The connection test of "ztna test NAME-OR-URL" (see connections/probe.h).
#pragma once

#include <string>

#include "connections/probe.h"
#include "util/error.h"
#include "util/xlog/logger.h"

namespace commands {

// Tests the destination of the user's list in `appDir` named `target` (or with `target` as its
// URL; else the host name `target` itself) through a tunnel of its own on a free local address.
// Errors: settings or list that do not read, a target that is no destination or usable host name.
util::Result<connections::ProbeResult> testWithContext(const std::string& appDir, const std::string& target,
                                                       const xlog::Logger& logger,
                                                       const connections::ProbeOptions& options = {});

}  // namespace commands
