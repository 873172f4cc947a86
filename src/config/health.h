// The remote event collector's health probe, run once at start-up to decide whether the
// run's logger gets the remote sink.
#pragma once

#include <chrono>
#include <string>

#include "util/error.h"
#include "util/http/http.h"

namespace config {

// GET on the health URL with the collector headers; only status 200 is healthy. Connecting and
// the whole request are each bounded by `bound` (start-up waits for this probe).
util::Result<void> remoteLogHealthCheck(const std::string& url, const httpx::Headers& headers,
                                        std::chrono::seconds bound = std::chrono::seconds(10));

}  // namespace config
