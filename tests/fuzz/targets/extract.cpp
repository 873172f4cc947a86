// The tunnel program archive extraction with its size limit, into a fresh temporary folder
// (TMPDIR, the one place it writes). After each input the folder holds nothing, or exactly the
// extracted program: a regular file, not a link, inside the folder and within the limit.
// The first byte picks the form: the bytes as the download holds them (gzip-compressed tar), or
// a tar the target compresses, so the mutations reach the tar reader past the gzip checksum.
#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cloudflared/update.h"
#include "fuzz_check.h"

namespace {

constexpr std::uint64_t kLimit = 4096;

std::string folder;

std::string gzip(const uint8_t* data, size_t size) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        fuzz::Fail("deflateInit2 failed");
    std::string out(deflateBound(&z, static_cast<uLong>(size)) + 32, '\0');
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) fuzz::Fail("deflate failed");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::vector<std::string> entries() {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) fuzz::Fail("the temporary folder is gone", folder);
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/ztna-fuzz-extract-XXXXXX";
    if (!::mkdtemp(pattern)) fuzz::Fail("mkdtemp failed");
    folder = pattern;
    ::setenv("TMPDIR", folder.c_str(), 1);
    std::atexit([] { ::rmdir(folder.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string archive =
        (data[0] & 1) ? gzip(data + 1, size - 1) : std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
    int fd = ::memfd_create("archive", MFD_CLOEXEC);
    if (fd < 0) fuzz::Fail("memfd_create failed");
    if (::write(fd, archive.data(), archive.size()) != static_cast<ssize_t>(archive.size())) fuzz::Fail("write failed");

    auto extracted = cloudflared::extractCloudflaredTarGz(fd, kLimit);
    ::close(fd);
    std::vector<std::string> names = entries();
    if (!extracted) {
        fuzz::Check(names.empty(), "a failed extraction left a file", names.empty() ? "" : names.front());
        return 0;
    }
    const std::string& path = *extracted;
    fuzz::Check(names.size() == 1 && path == folder + "/" + names.front(), "extraction wrote outside its one file",
                path);
    struct stat st {};
    fuzz::Check(::lstat(path.c_str(), &st) == 0, "the extracted program is missing", path);
    fuzz::Check(S_ISREG(st.st_mode), "the extracted program is no regular file", path);
    fuzz::Check(static_cast<std::uint64_t>(st.st_size) <= kLimit, "the extracted program exceeds the limit", path);
    ::unlink(path.c_str());
    return 0;
}
