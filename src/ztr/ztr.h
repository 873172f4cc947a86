// The release information document: the client's release channels and the accepted build of
// the tunnel program, fetched sealed from the release information service.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace ztr {

struct ReleaseInfo {
    std::string Version;      // "version"
    std::string ReleaseDate;  // "release_date"
    std::string Notes;        // "notes" (Markdown)
};

struct ZTRelease {
    ReleaseInfo Next;     // "next"
    ReleaseInfo Active;   // "active": the stable channel
    ReleaseInfo Lts;      // "lts"
    ReleaseInfo Archive;  // "archive"
};

// One platform build of the tunnel program.
struct CfltsBinary {
    std::string Download;  // "download": URL of a tar.gz holding the member "cloudflared"
    std::string Sha256;    // "sha256": digest of the executable itself, lower-case hex
};

struct CfltsPlatform {
    CfltsBinary Amd64;  // "amd64"
    CfltsBinary Arm64;  // "arm64"
};

struct Cflts {
    std::string Version;               // "version" (logged only)
    CfltsPlatform Windows;             // "windows"
    CfltsPlatform Linux;               // "linux"
    CfltsPlatform Darwin;              // "darwin"
    std::vector<std::string> Domains;  // "domains"
};

struct ClientInformation {
    struct ZTRelease ZTRelease;  // "ztr"
    struct Cflts Cflts;          // "cflts"
};

// The entry of `cflts` for an operating system ("windows", "linux", "darwin") and an
// architecture ("amd64", "arm64"); nullptr for any other pair.
const CfltsBinary* PlatformBuild(const Cflts& cflts, std::string_view os, std::string_view arch);

// Decodes the plain YAML document. Unknown keys are ignored, missing ones leave their field
// empty; a value of the wrong kind is an error, as is text that is not YAML.
util::Result<ClientInformation> ParseClientInformation(std::string_view yaml);

// Release information and group selection requests end after this long.
inline constexpr std::chrono::seconds kRequestTimeout{30};

// Fetches UPDATE_INFO_URL with the access service token headers, checks for status 200,
// opens the trimmed body with UPDATE_INFO_KEY and decodes it. Logs nothing.
util::Result<ClientInformation> GetLatestInfo(std::chrono::seconds timeout = kRequestTimeout);

}  // namespace ztr
