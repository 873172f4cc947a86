// The YAML form of the settings record: reading a file's text into a record holding only
// what the file sets, and writing a record with every stored key.
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"
#include "util/error.h"

namespace config {

// Decodes settings text. Empty text (or a document that is only null) gives an empty record.
// Keys are matched exactly; unknown keys are ignored; a null value leaves the field unset.
// A syntax error, a value of the wrong type, a repeated key or a NUL byte is an error (the
// parser's text or "line N: ...").
util::Result<Config> parseSettings(std::string_view text);

// Encodes every stored key in the order of the tables in settings_fields.h, which the decoder
// reads by too.
util::Result<std::string> formatSettings(const Config& config);

}  // namespace config
