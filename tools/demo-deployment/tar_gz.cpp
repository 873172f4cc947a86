/*
 * Builds a gzip-compressed tar archive in memory and computes SHA-256 digests as hex text.
 * PackTarGz drives libarchive, which hands its output piece by piece to appendBytes, and that
 * collects it in one string. Any failing step ends the packing with the library's error text.
 */
#include "tar_gz.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <ctime>
#include <memory>

namespace demo {

namespace {

// libarchive expects the number of bytes consumed; a smaller count would mean a partial write.
la_ssize_t appendBytes(archive*, void* user, const void* data, size_t size) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
}

}  // namespace

util::Result<std::string> PackTarGz(const std::vector<TarMember>& members) {
    std::string bytes;
    // Declared after bytes and so destroyed before it: freeing an unfinished writer on an error
    // path may still flush into that string.
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    if (!writer) return util::Fail("out of memory");
    archive* a = writer.get();
    auto failed = [&] {
        return util::Fail(std::string("tar.gz: ") + (archive_error_string(a) ? archive_error_string(a) : "error"));
    };
    if (archive_write_add_filter_gzip(a) != ARCHIVE_OK || archive_write_set_format_pax_restricted(a) != ARCHIVE_OK)
        return failed();
    if (archive_write_open(a, &bytes, nullptr, appendBytes, nullptr) != ARCHIVE_OK) return failed();

    for (const auto& member : members) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), member.name.c_str());
        // The current time goes into each header, so packing the same members later gives
        // different archive bytes.
        archive_entry_set_mtime(entry.get(), std::time(nullptr), 0);
        // A link target takes precedence: the member's content and mode are then ignored and its
        // size is zero.
        if (!member.symlinkTarget.empty()) {
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), member.symlinkTarget.c_str());
            archive_entry_set_perm(entry.get(), 0777);
            archive_entry_set_size(entry.get(), 0);
        } else {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), member.mode);
            // Tar stores the size in the header ahead of the data, so it must be set before the
            // header is written.
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(member.content.size()));
        }
        if (archive_write_header(a, entry.get()) != ARCHIVE_OK) return failed();
        if (member.symlinkTarget.empty() && !member.content.empty() &&
            archive_write_data(a, member.content.data(), member.content.size()) < 0)
            return failed();
    }
    // Closing writes the end of the tar and the gzip trailer. It must happen before the return,
    // because the writer is freed only after the result has been built.
    if (archive_write_close(a) != ARCHIVE_OK) return failed();
    return bytes;
}

std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    // Each byte gives its high half first, so 0xa7 becomes "a7".
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xf];
    }
    return text;
}

}  // namespace demo
