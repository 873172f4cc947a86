// The settings reader (config.yaml) and the merge over the defaults: any bytes read without a
// crash; an accepted file written and read again gives the same record, and so does the
// record merged over the defaults.
#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.h"
#include "config/settings_yaml.h"
#include "fuzz_check.h"

namespace {

// Written, read and written again: the same text, and the same stored fields.
void roundTrip(const config::Config& record, std::string_view what) {
    auto text = config::formatSettings(record);
    if (!text) fuzz::Fail(what, "writing failed: " + text.error().message);
    auto back = config::parseSettings(*text);
    if (!back) fuzz::Fail(what, "written text does not read: " + back.error().message + "\n" + *text);
    auto again = config::formatSettings(*back);
    if (!again) fuzz::Fail(what, "writing again failed: " + again.error().message);
    fuzz::Check(*again == *text, what, *text + "\n---\n" + *again);
    auto third = config::parseSettings(*again);
    fuzz::Check(third && *third == *back, what, "records differ after a second round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto parsed = config::parseSettings(input);
    if (!parsed) return 0;
    roundTrip(*parsed, "an accepted settings file changed in the round trip");

    auto defaults = config::generateDefaults("/nonexistent/fuzz/");
    if (!defaults) fuzz::Fail("defaults failed", defaults.error().message);
    config::Config merged = *defaults;
    merged.Overwrite(*parsed);
    roundTrip(merged, "settings merged over the defaults changed in the round trip");
    // Merging never clears: what the defaults set stays set.
    fuzz::Check(merged.Cloudflared.has_value() && merged.SelfUpdate.has_value() && merged.Extensions.has_value(),
                "the merge cleared a default");
    return 0;
}
