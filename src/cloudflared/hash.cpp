/*
 * Computes a file's SHA-256 as lowercase hex and compares it with an expected digest. The file is
 * read in 64 KiB chunks, so memory use does not grow with its size.
 */
#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "cloudflared/update.h"
#include "util/xos/dir.h"

namespace cloudflared {

util::Result<std::string> getHash256(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return util::Wrap("error reading executable; ", xos::PathError("open", path, errno));
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return util::Fail("error verifying hash; unable to start SHA-256");
    char buffer[1 << 16];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return util::Wrap("error verifying hash; ", xos::PathError("read", path, errno));
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);

    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first: 0xa7 becomes "a7", and the 32 bytes of the digest
        // become 64 characters.
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xf];
    }
    return text;
}

std::pair<std::string, bool> checkExistingBinary(const std::string& path, const std::string& expected) {
    auto digest = getHash256(path);
    // A file that cannot be read, a missing one included, counts as no match with an empty digest.
    if (!digest) return {"", false};
    // The comparison is exact, so a digest with uppercase letters would not match.
    bool same = *digest == expected;
    return {*digest, same};
}

}  // namespace cloudflared
