// Settings fixed when the executable is built (CMake cache variables of the same names).
// Five of them may be replaced by flags of the "gui" command before anything reads them;
// after that they are read-only. Keys and tokens are never written to logs or messages.
#pragma once

#include <string>

namespace build {

extern std::string APP_NAME;
extern std::string APP_VERSION;
extern std::string APP_BUILD;
extern std::string APP_ENVIRONMENT;
extern std::string UPDATE_DOWNLOAD_URL;
extern std::string UPDATE_INFO_URL;
extern std::string UPDATE_INFO_KEY;
extern std::string URL_GROUP_SELECTION_URL;
extern std::string URL_GROUP_SELECTION_KEY;
extern std::string CLOUDFLARE_SERVICE_ID;
extern std::string CLOUDFLARE_SERVICE_KEY;
extern std::string REMOTE_LOG_KEY;
extern std::string REMOTE_LOG_URL;
extern std::string REMOTE_LOG_HEALTH_URL;

// The build target in the vocabulary of the log fields and release records:
// "linux" or "darwin", "amd64" or "arm64".
extern const char* const TARGET_OS;
extern const char* const TARGET_ARCH;

}  // namespace build
