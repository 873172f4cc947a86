// The client's cipher functions. A sealed message is the hexadecimal text of
// nonce (12 bytes) | AES-GCM ciphertext | tag (16 bytes), without additional data; the key is
// the hexadecimal text of 16, 24 or 32 bytes (AES-128/192/256). No state: any thread.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace xencrypt {

// n bytes from the system's cryptographic random source as 2n lower-case hex digits.
util::Result<std::string> GenerateKey(int n);

// Opens a sealed message; returns the plaintext bytes.
util::Result<std::string> DecryptString(std::string_view sealed, std::string_view key);

// DecryptString, then Base64 decoding of the plaintext. Errors of DecryptString come back
// unchanged, a Base64 error as the decoder reports it.
util::Result<std::string> DecryptandDecode(std::string_view sealed, std::string_view key);

// The sealing side of DecryptString: a fresh random nonce per call, lower-case hex output.
// Key errors use the same texts as DecryptString.
util::Result<std::string> SealString(std::string_view plaintext, std::string_view key);

}  // namespace xencrypt
