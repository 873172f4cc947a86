/*
 * Splits the gui flags: keys and URL overwrite process-wide build settings, while log level and
 * tag state go into the returned request.
 */
#include "build/settings.h"
#include "commands/commands.h"

namespace commands {

GuiRequest ApplyGuiFlags(const GuiFlags& flags) {
    // A flag given empty still has a value, so it blanks the setting.
    if (flags.ztr) build::UPDATE_INFO_KEY = *flags.ztr;
    if (flags.ugsUrl) build::URL_GROUP_SELECTION_URL = *flags.ugsUrl;
    if (flags.ugsKey) build::URL_GROUP_SELECTION_KEY = *flags.ugsKey;
    if (flags.cloudflareId) build::CLOUDFLARE_SERVICE_ID = *flags.cloudflareId;
    if (flags.cloudflareSecret) build::CLOUDFLARE_SERVICE_KEY = *flags.cloudflareSecret;

    GuiRequest request;
    if (flags.logLevel) request.requestedLevel = xlog::ParseLevel(*flags.logLevel).value_or(xlog::Level::Info);
    request.tagState = flags.tagState.value_or("");
    return request;
}

}  // namespace commands
