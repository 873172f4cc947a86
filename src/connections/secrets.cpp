/*
 * Seals passwords on their way into the list file and opens them after reading, with the prefix
 * alone telling the two forms apart. Both directions get their key from readKeyFile, on first
 * need, and keep the outcome. Without a key, sealing returns an error, while opening logs and
 * moves on.
 */
#include "connections/secrets.h"

#include "util/xencrypt/encrypt.h"
#include "util/xos/file.h"

namespace connections {

bool isSealedPassword(std::string_view stored) { return stored.starts_with(kSealedPasswordPrefix); }

util::Result<std::string> readKeyFile(const std::string& keyfile) {
    if (keyfile.empty()) return util::Fail("no key file set for the destination list");
    auto content = xos::ReadFile(keyfile);
    if (!content) return std::unexpected(content.error());
    const char* space = " \t\r\n";
    auto first = content->find_first_not_of(space);
    if (first == std::string::npos) return util::Fail("key file " + keyfile + " is empty");
    auto last = content->find_last_not_of(space);
    // Trims the ends only: "  ab12\n" has first 2 and last 5, so 4 characters are kept.
    return content->substr(first, last - first + 1);
}

util::Result<std::string> PasswordSealer::Protect(const std::string& password) {
    if (isSealedPassword(password)) return password;
    // A failed read is kept too, so later calls return that error without trying the file again.
    if (!key_) key_ = readKeyFile(keyfile_);
    if (!*key_) return util::Wrap("error sealing password; ", key_->error());
    auto sealed = xencrypt::SealString(password, **key_);
    if (!sealed) return util::Wrap("error sealing password; ", sealed.error());
    return std::string(kSealedPasswordPrefix) + *sealed;
}

void openPasswords(ConnectionMap& connections, const std::string& keyfile, const xlog::Logger& logger) {
    // Unset until the first sealed value turns up, so a list without one needs no key file.
    std::optional<util::Result<std::string>> key;
    for (auto& [id, connection] : connections) {
        // The pairs hold pointers, so an opened password replaces the sealed one in the
        // destination itself.
        for (auto [field, value] : {std::pair{"rdp.password", &connection->RDP.Password},
                                    std::pair{"bastion.password", &connection->Bastion.Password}}) {
            if (!isSealedPassword(*value)) continue;
            if (!key) {
                key = readKeyFile(keyfile);
                if (!*key)
                    logger.Warn("unable to read the key file; sealed passwords stay sealed", {xlog::Err(key->error())});
            }
            if (!*key) {
                logger.Warn("sealed password kept unopened", {xlog::Str("id", id), xlog::Str("field", field)});
                continue;
            }
            // Protect put the prefix before the sealed text, so it is cut off first.
            auto opened = xencrypt::DecryptString(std::string_view(*value).substr(kSealedPasswordPrefix.size()), **key);
            if (!opened) {
                logger.Warn("sealed password kept unopened",
                            {xlog::Str("id", id), xlog::Str("field", field), xlog::Err(opened.error())});
                continue;
            }
            *value = std::move(*opened);
        }
    }
}

}  // namespace connections
