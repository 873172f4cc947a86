/*
 * Feeds YAML texts to ztr::ParseClientInformation and checks three outcomes: a full document
 * reaches its fields, absent or null keys leave fields empty without an error, and values of the
 * wrong kind or broken YAML give an error with a message. The first test also looks up the build
 * of a platform in the decoded record.
 */
#include <gtest/gtest.h>

#include "ztr/ztr.h"

namespace {

// unknown_key and extra have no field and must be passed over without an error. One release date
// is quoted and the other bare, yet both must arrive as the text that was written.
constexpr const char* kDocument = R"(
ztr:
  next:
    version: 1.3.0-beta1
    release_date: "2026-12-01"
  active:
    version: v1.2.9
    release_date: 2026-11-20
    notes: |
      ## Changes
      - faster
  lts:
    version: 1.2.0
  archive:
    version: 1.1.0
    unknown_key: ignored
cflts:
  version: 2026.12.0
  windows:
    amd64: {download: "https://dl.orvane.example/w.tar.gz", sha256: aa}
  linux:
    amd64: {download: "https://dl.orvane.example/l.tar.gz", sha256: bb}
  darwin:
    amd64: {download: "https://dl.orvane.example/d.tar.gz", sha256: cc}
    arm64: {download: "https://dl.orvane.example/a.tar.gz", sha256: dd}
  domains: [orvane.example, other.example]
extra: [1, 2, 3]
)";

TEST(ClientInformationTest, DecodesEveryField) {
    auto info = ztr::ParseClientInformation(kDocument);
    ASSERT_TRUE(info.has_value()) << info.error().message;
    const auto& z = info->ZTRelease;
    EXPECT_EQ(z.Next.Version, "1.3.0-beta1");
    EXPECT_EQ(z.Next.ReleaseDate, "2026-12-01");
    EXPECT_EQ(z.Active.Version, "v1.2.9");
    EXPECT_EQ(z.Active.ReleaseDate, "2026-11-20");
    // A literal block loses its indentation and, by YAML's default, keeps a single final line
    // break.
    EXPECT_EQ(z.Active.Notes, "## Changes\n- faster\n");
    EXPECT_EQ(z.Lts.Version, "1.2.0");
    EXPECT_EQ(z.Archive.Version, "1.1.0");
    const auto& c = info->Cflts;
    EXPECT_EQ(c.Version, "2026.12.0");
    EXPECT_EQ(c.Windows.Amd64.Download, "https://dl.orvane.example/w.tar.gz");
    EXPECT_EQ(c.Linux.Amd64.Sha256, "bb");
    EXPECT_EQ(c.Darwin.Amd64.Sha256, "cc");
    EXPECT_EQ(c.Darwin.Arm64.Download, "https://dl.orvane.example/a.tar.gz");
    EXPECT_EQ(c.Domains, (std::vector<std::string>{"orvane.example", "other.example"}));

    // Comparing addresses shows that the result points into `c` and is no copy, so it is valid
    // only as long as `info` lives.
    EXPECT_EQ(ztr::PlatformBuild(c, "linux", "amd64"), &c.Linux.Amd64);
    EXPECT_EQ(ztr::PlatformBuild(c, "darwin", "arm64"), &c.Darwin.Arm64);
    // The document has no such build; a caller has to test for null.
    EXPECT_EQ(ztr::PlatformBuild(c, "linux", "arm64"), nullptr);
}

TEST(ClientInformationTest, MissingAndNullKeysLeaveFieldsEmpty) {
    // An empty text, a key without a value and ~ all count as nothing given, at the top level as
    // well as deep inside.
    const char* cases[] = {"", "ztr:\n", "ztr:\n  next:\n  active: {version: 1.0.0}\n",
                           "cflts: ~\nztr: {next: {version: }}\n"};
    for (const char* text : cases) {
        auto info = ztr::ParseClientInformation(text);
        ASSERT_TRUE(info.has_value()) << text << ": " << info.error().message;
        EXPECT_TRUE(info->ZTRelease.Next.Version.empty()) << text;
        EXPECT_TRUE(info->Cflts.Linux.Amd64.Download.empty()) << text;
    }
}

TEST(ClientInformationTest, WrongKindsAndNonYamlAreErrors) {
    // The first five are well-formed YAML whose shape does not fit the records.
    const char* cases[] = {
        "just a sentence",                         // top level is not a mapping
        "ztr: 5\n",                                // record given a number
        "ztr:\n  active:\n    version: [1, 2]\n",  // text given a sequence
        "cflts:\n  domains: orvane.example\n",     // sequence given a text
        "cflts:\n  linux:\n    amd64: [x]\n",
        "ztr: {active: {version: 1.0.0}\n",  // not YAML (unclosed flow mapping)
        "\t- tab indented\n",
    };
    for (const char* text : cases) {
        auto info = ztr::ParseClientInformation(text);
        EXPECT_FALSE(info.has_value()) << text;
        // error() may be read only when there is no value, and the EXPECT above does not stop the
        // test.
        if (!info) {
            EXPECT_FALSE(info.error().message.empty());
        }
    }
}

}  // namespace
