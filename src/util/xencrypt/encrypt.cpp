/*
 * Seals and opens strings with AES-GCM through OpenSSL's EVP calls, taking keys and sealed
 * messages as hex text. Both directions decode the key, pick the cipher by its length and have
 * newGcm prepare a context; the data then goes through in one update, and the final step makes or
 * checks the tag. The nonce travels at the front of the message, so sealing must fill it in before
 * the context is set up and opening reads it from there. Each call owns its context and buffers,
 * and failures come back as error results.
 */
#include "util/xencrypt/encrypt.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>
#include <string>

#include "util/xencrypt/encoding.h"

namespace xencrypt {
namespace {

// Both directions compute their offsets from these two sizes, so changing either makes existing
// sealed messages unreadable. An empty plaintext seals to 12 + 16 = 28 bytes, or 56 hex digits.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// Lets the early error returns release the context without a call of their own.
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// The text of the most recent OpenSSL error of this thread (and clears the queue).
std::string opensslError(const char* fallback) {
    // Takes one queued code and drops the others, so that a later failure does not report a
    // leftover. A code of 0 means OpenSSL recorded nothing, and the fallback text is used.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return fallback;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The size is that of the decoded key: 32 hex digits are 16 bytes and select AES-128. The returned
// cipher belongs to OpenSSL and is not freed.
util::Result<const EVP_CIPHER*> gcmCipher(size_t keySize) {
    switch (keySize) {
        case 16:
            return EVP_aes_128_gcm();
        case 24:
            return EVP_aes_192_gcm();
        case 32:
            return EVP_aes_256_gcm();
        default:
            return util::Fail("error creating cipher block; invalid key size " + std::to_string(keySize));
    }
}

// Decodes the key text and picks the cipher; the error texts are shared by both directions.
util::Result<std::pair<std::string, const EVP_CIPHER*>> prepareKey(std::string_view keyText) {
    auto key = DecodeHex(keyText);
    if (!key) return util::Wrap("error decoding key string; ", key.error());
    auto cipher = gcmCipher(key->size());
    if (!cipher) return std::unexpected(cipher.error());
    return std::pair{std::move(*key), *cipher};
}

util::Result<CipherCtx> newGcm(const EVP_CIPHER* cipher, const std::string& key, const unsigned char* nonce,
                               bool encrypt) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return util::Fail("error creating GCM; " + opensslError("out of memory"));
    auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
    // Set up in two steps: the cipher alone first, because the nonce length can be set only once a
    // cipher is chosen and must be set before the nonce is given.
    int ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr)
                     : EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr);
    if (ok != 1 || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1)
        return util::Fail("error creating GCM; " + opensslError("cipher initialisation failed"));
    // The null cipher keeps the one chosen above. No lengths are passed: OpenSSL reads as many key
    // bytes as the cipher needs and kNonceSize nonce bytes, so the key must be the one whose size
    // picked the cipher.
    ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, keyBytes, nonce)
                 : EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, keyBytes, nonce);
    if (ok != 1) return util::Fail("error creating GCM; " + opensslError("key setup failed"));
    return ctx;
}

}  // namespace

util::Result<std::string> GenerateKey(int n) {
    std::string prefix = "error generating " + std::to_string(n) + " byte encryption key; ";
    if (n < 0) return util::Fail(prefix + "negative length");
    std::string bytes(static_cast<size_t>(n), '\0');
    // Zero bytes succeed with an empty string. The length is not compared with the AES key sizes:
    // n = 8 yields 16 digits, which SealString rejects as a key.
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), n) != 1)
        return util::Fail(prefix + opensslError("random source failed"));
    return EncodeHex(bytes);
}

util::Result<std::string> DecryptString(std::string_view sealed, std::string_view keyText) {
    // The order of checks decides which error is reported: key text, then message text, then key
    // size, then message length.
    auto key = DecodeHex(keyText);
    if (!key) return util::Wrap("error decoding key string; ", key.error());
    auto message = DecodeHex(sealed);
    if (!message) return util::Wrap("error decoding encrypted string; ", message.error());
    auto cipher = gcmCipher(key->size());
    if (!cipher) return std::unexpected(cipher.error());
    // Must come before newGcm, which reads the nonce from the first 12 bytes.
    if (message->size() < kNonceSize)
        return util::Fail("error decrypting requested string; sealed message shorter than its " +
                          std::to_string(kNonceSize) + "-byte nonce");

    auto* bytes = reinterpret_cast<const unsigned char*>(message->data());
    auto ctx = newGcm(*cipher, *key, bytes, false);
    if (!ctx) return std::unexpected(ctx.error());
    // With 12 to 27 bytes there is a nonce but no room for a tag. Stopping here also keeps the
    // subtraction below from wrapping.
    if (message->size() < kNonceSize + kTagSize)
        return util::Fail("error decrypting requested string; message authentication failed");

    // A 33-byte message holds 33 - 12 - 16 = 5 bytes of ciphertext.
    size_t cipherSize = message->size() - kNonceSize - kTagSize;
    if (cipherSize > static_cast<size_t>(INT_MAX))
        return util::Fail("error decrypting requested string; message too long");
    const unsigned char* ciphertext = bytes + kNonceSize;
    std::string plain(cipherSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    int written = 0;
    // EVP lengths are int, hence the limit above. An empty ciphertext skips the update, but its
    // tag is still checked below.
    if (cipherSize > 0 && EVP_DecryptUpdate(ctx->get(), out, &written, ciphertext, static_cast<int>(cipherSize)) != 1)
        return util::Fail("error decrypting requested string; " + opensslError("decryption failed"));
    // Copied because the control call takes a non-const pointer. The tag must be set before the
    // final step, which compares it.
    std::string tag(reinterpret_cast<const char*>(ciphertext + cipherSize), kTagSize);
    if (EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1)
        return util::Fail("error decrypting requested string; " + opensslError("setting the tag failed"));
    int final = 0;
    // Until this succeeds the decrypted bytes are unverified, so they must not leave the function
    // earlier. A wrong key and an altered message end here alike.
    if (EVP_DecryptFinal_ex(ctx->get(), out + written, &final) != 1) {
        ERR_clear_error();
        return util::Fail("error decrypting requested string; message authentication failed");
    }
    plain.resize(static_cast<size_t>(written + final));
    return plain;
}

util::Result<std::string> DecryptandDecode(std::string_view sealed, std::string_view key) {
    auto plain = DecryptString(sealed, key);
    if (!plain) return plain;
    return DecodeBase64(*plain);
}

util::Result<std::string> SealString(std::string_view plaintext, std::string_view keyText) {
    auto prepared = prepareKey(keyText);
    if (!prepared) return std::unexpected(prepared.error());
    auto& [key, cipher] = *prepared;

    if (plaintext.size() > static_cast<size_t>(INT_MAX))
        return util::Fail("error encrypting string; plaintext too long");
    // GCM ciphertext is as long as the plaintext, so the exact size is known: 5 bytes take 33, or
    // 66 hex digits.
    std::string sealed(kNonceSize + plaintext.size() + kTagSize, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(sealed.data());
    // Repeating a nonce under the same key breaks GCM's protection, so each call draws a new one,
    // straight into its place in the message.
    if (RAND_bytes(bytes, kNonceSize) != 1)
        return util::Fail("error generating nonce; " + opensslError("random source failed"));
    auto ctx = newGcm(cipher, key, bytes, true);
    if (!ctx) return std::unexpected(ctx.error());
    int written = 0;
    if (!plaintext.empty() && EVP_EncryptUpdate(ctx->get(), bytes + kNonceSize, &written,
                                                reinterpret_cast<const unsigned char*>(plaintext.data()),
                                                static_cast<int>(plaintext.size())) != 1)
        return util::Fail("error encrypting string; " + opensslError("encryption failed"));
    int final = 0;
    // The tag exists only after the final step; the || keeps that order and skips the tag when
    // finalising fails.
    if (EVP_EncryptFinal_ex(ctx->get(), bytes + kNonceSize + written, &final) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, kTagSize, bytes + kNonceSize + plaintext.size()) != 1)
        return util::Fail("error encrypting string; " + opensslError("encryption failed"));
    return EncodeHex(sealed);
}

}  // namespace xencrypt
