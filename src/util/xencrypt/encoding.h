// Hexadecimal and Base64 (RFC 4648 standard alphabet, "=" padding) codecs. Decoders report
// the first offending input byte in their error text.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace xencrypt {

// Lower-case hexadecimal, two digits per byte.
std::string EncodeHex(std::string_view bytes);
// Upper- or lower-case digits. Errors: "invalid byte: U+0067 'g'", "odd length hex string".
util::Result<std::string> DecodeHex(std::string_view text);

std::string EncodeBase64(std::string_view bytes);
// Padding is required; line breaks ("\r", "\n") are skipped.
// Error: "illegal base64 data at input byte <offset>".
util::Result<std::string> DecodeBase64(std::string_view text);

}  // namespace xencrypt
