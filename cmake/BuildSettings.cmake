# Build settings compiled into src/build. Override any of them with -D<NAME>=<value>.
# Host names are placeholders under a reserved name; keys and tokens are build inputs and
# stay empty unless the builder supplies them.
set(APP_NAME "orvanezt" CACHE STRING "application name and directory")
set(APP_VERSION "1.2.7" CACHE STRING "client version")
set(APP_BUILD "185" CACHE STRING "build number")
set(APP_ENVIRONMENT "orvane" CACHE STRING "environment stamped on every log event")
set(UPDATE_DOWNLOAD_URL "https://dashboard.orvane.example/download" CACHE STRING "client download page")
set(UPDATE_INFO_URL "https://ztr.orvane.example/" CACHE STRING "release information document")
set(UPDATE_INFO_KEY "" CACHE STRING "key of the release information (64 hex digits)")
set(URL_GROUP_SELECTION_URL "https://ugs.orvane.example/" CACHE STRING "group selection document; empty turns it off")
set(URL_GROUP_SELECTION_KEY "" CACHE STRING "key of the group selection document (64 hex digits)")
set(CLOUDFLARE_SERVICE_ID "" CACHE STRING "access service token client id")
set(CLOUDFLARE_SERVICE_KEY "" CACHE STRING "access service token client secret")
set(REMOTE_LOG_KEY "" CACHE STRING "Authorization header of the event collector")
set(REMOTE_LOG_URL "https://collector.orvane.example/services/collector/raw" CACHE STRING "event collector raw endpoint")
set(REMOTE_LOG_HEALTH_URL "https://collector.orvane.example/services/collector/health" CACHE STRING "event collector health endpoint")
