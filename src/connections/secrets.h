// Passwords at rest: the list file holds "sealed:v1:" followed by the AES-256-GCM sealed
// password (xencrypt's sealed-message form) under the user's key file; never the clear text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "connections/list_json.h"
#include "util/error.h"
#include "util/xlog/logger.h"

namespace connections {

inline constexpr std::string_view kSealedPasswordPrefix = "sealed:v1:";

bool isSealedPassword(std::string_view stored);

// The key text of the key file (hex digits; surrounding white space dropped).
util::Result<std::string> readKeyFile(const std::string& keyfile);

// Seals the passwords of one Save. The key file is read at most once, and only when a clear
// password needs sealing. A value that is already sealed (one that could not be opened when
// the list was read) is stored unchanged, byte for byte.
class PasswordSealer {
public:
    explicit PasswordSealer(std::string keyfile) : keyfile_(std::move(keyfile)) {}
    util::Result<std::string> Protect(const std::string& password);

private:
    std::string keyfile_;
    std::optional<util::Result<std::string>> key_;
};

// Opens the sealed passwords of freshly read destinations in place. A value that cannot be
// opened (no key file, another key, damaged text) stays sealed and is logged without the
// secret.
void openPasswords(ConnectionMap& connections, const std::string& keyfile, const xlog::Logger& logger);

}  // namespace connections
