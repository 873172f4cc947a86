/*
 * Checks how a version is picked from the release record and turned into an update offer, with
 * records and settings built in memory. determineUpdateChannel chooses between the stable and the
 * next version; DecideClientUpdate weighs that choice against build::APP_VERSION and the skip
 * setting; SkipOffer stores a version the user does not want. An empty offer carries no reason, so
 * the tests look for the log line that explains it. APP_VERSION is a global that a decision may
 * itself change, so it is saved and restored around the tests that decide.
 */
#include <gtest/gtest.h>

#include "build/settings.h"
#include "config/config.h"
#include "support/testutil.h"
#include "ztr/update_decision.h"

namespace {

// The two notes differ, so a test can tell which channel's notes an offer carries.
ztr::ClientInformation releases(const std::string& stable, const std::string& next) {
    ztr::ClientInformation info;
    info.ZTRelease.Active.Version = stable;
    info.ZTRelease.Active.Notes = "## stable notes";
    info.ZTRelease.Next.Version = next;
    info.ZTRelease.Next.Notes = "## next notes";
    return info;
}

config::Config withChannel(const std::string& channel, const std::string& skip = "") {
    config::Config cfg;
    // Filled by position: the version to skip comes first and the channel last.
    cfg.SelfUpdate = config::SelfUpdate{skip, "", channel};
    return cfg;
}

struct ChannelCase {
    const char* channel;
    const char* stable;
    const char* next;
    const char* chosen;   // canonical text
    const char* message;  // the debug line that explains the choice
};

TEST(DetermineUpdateChannelTest, PicksTheNewestValidVersionOfTheChannel) {
    // "v1.3" reads as 1.3.0 and ties with a stable 1.3.0, and a tie goes to stable. 1.3.0-beta1 is
    // a pre-release: above 1.2.9 but below 1.3.0. The empty channel and "NEXT" behave as stable,
    // so the channel name is matched with its case.
    const ChannelCase cases[] = {
        {"next", "1.2.9", "", "1.2.9", "no next version found; using stable"},
        {"stable", "1.2.9", "", "1.2.9", "no next version found; using stable"},
        {"next", "1.2.9", "1.3.0-beta1", "1.3.0-beta1", "using next channel"},
        {"next", "1.3.0", "1.3.0-beta1", "1.3.0", "using stable channel"},
        {"next", "1.3.0", "v1.3", "1.3.0", "using stable channel"},
        {"stable", "1.2.9", "1.3.0", "1.2.9", "using stable channel"},
        {"", "1.2.9", "1.3.0", "1.2.9", "using stable channel"},
        {"NEXT", "1.2.9", "1.3.0", "1.2.9", "using stable channel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.channel << " " << c.stable << " " << c.next);
        testutil::LogCapture log;
        auto chosen = ztr::determineUpdateChannel(withChannel(c.channel), log.logger(), releases(c.stable, c.next));
        ASSERT_TRUE(chosen.has_value()) << chosen.error().message;
        EXPECT_EQ(chosen->String(), c.chosen);
        // The right version chosen for the wrong reason fails here.
        EXPECT_EQ(log.WithMessage(c.message).size(), 1u);
    }
}

TEST(DetermineUpdateChannelTest, MalformedVersionsAreErrorsOnEveryChannel) {
    struct Case {
        const char* channel;
        const char* stable;
        const char* next;
        const char* error;
    };
    // Both versions are read whatever the channel, so "soon" as the next version is an error on
    // stable too. An empty next version is allowed, as the test above shows, but an empty stable
    // one is malformed.
    const Case cases[] = {
        {"stable", "", "1.3.0", "error parsing stable version: Malformed version: "},
        {"next", "1.2.x", "", "error parsing stable version: Malformed version: 1.2.x"},
        {"stable", "1.2.9", "soon", "error parsing next version: Malformed version: soon"},
        {"next", "1.2.9", "soon", "error parsing next version: Malformed version: soon"},
    };
    for (const auto& c : cases) {
        testutil::LogCapture log;
        auto chosen = ztr::determineUpdateChannel(withChannel(c.channel), log.logger(), releases(c.stable, c.next));
        ASSERT_FALSE(chosen.has_value());
        EXPECT_EQ(chosen.error().message, c.error);
    }
}

class DecideClientUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedVersion = build::APP_VERSION;
        savedDownload = build::UPDATE_DOWNLOAD_URL;
        build::APP_VERSION = "1.2.7";
        build::UPDATE_DOWNLOAD_URL = "https://dashboard.orvane.example/download";
    }
    // Runs even after a failed ASSERT, so a changed version or address does not reach later tests.
    void TearDown() override {
        build::APP_VERSION = savedVersion;
        build::UPDATE_DOWNLOAD_URL = savedDownload;
    }
    std::string savedVersion, savedDownload;
};

TEST_F(DecideClientUpdateTest, OffersANewerVersionWithTheStableNotes) {
    testutil::LogCapture log;
    auto offer = ztr::DecideClientUpdate(withChannel("next"), log.logger(), releases("1.2.9", "v1.3"));
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->Newest.String(), "1.3.0");
    // The title puts a v before the canonical text, so the release written "v1.3" is shown as
    // v1.3.0.
    EXPECT_EQ(offer->Title, "v1.3.0 Available");
    EXPECT_EQ(offer->Notes, "## stable notes");  // also when the next channel supplied the version
    EXPECT_EQ(offer->DownloadURL, "https://dashboard.orvane.example/download");
    EXPECT_EQ(log.WithMessage("checking client version...").size(), 1u);
    EXPECT_EQ(log.WithMessage("newest valid version: 1.3.0").size(), 1u);
}

TEST_F(DecideClientUpdateTest, NoDownloadPageStillOffers) {
    build::UPDATE_DOWNLOAD_URL = "";
    testutil::LogCapture log;
    // Parts compare as numbers: 10 is above 7, so 1.2.10 is newer than the running 1.2.7, although
    // it would sort before it as text.
    auto offer = ztr::DecideClientUpdate(withChannel("stable"), log.logger(), releases("1.2.10", ""));
    ASSERT_TRUE(offer.has_value());
    EXPECT_TRUE(offer->DownloadURL.empty());
    EXPECT_EQ(offer->Title, "v1.2.10 Available");
}

TEST_F(DecideClientUpdateTest, NothingOfferedWhenNotNewerOrSkipped) {
    struct Case {
        const char* current;
        const char* stable;
        const char* skip;
        const char* message;
    };
    // The running "v1.2" is logged as 1.2.0, so both sides are brought to canonical form before
    // they are compared. In the last row 1.2.8 is newer than 1.2.7, so only the skip holds the
    // offer back.
    const Case cases[] = {
        {"1.2.7", "1.2.7", "", "new version (1.2.7) is not greater than current version (1.2.7);skipping update check"},
        {"1.2.10", "1.2.9", "",
         "new version (1.2.9) is not greater than current version (1.2.10);skipping update check"},
        {"v1.2", "1.2.0", "", "new version (1.2.0) is not greater than current version (1.2.0);skipping update check"},
        {"1.2.7", "v1.2.8", "1.2.8", "new version (1.2.8) matches requested skip (1.2.8);skipping update check"},
    };
    for (const auto& c : cases) {
        build::APP_VERSION = c.current;
        testutil::LogCapture log;
        auto offer = ztr::DecideClientUpdate(withChannel("stable", c.skip), log.logger(), releases(c.stable, ""));
        EXPECT_FALSE(offer.has_value()) << c.current << " " << c.stable;
        EXPECT_EQ(log.WithMessage(c.message).size(), 1u) << c.message;
    }
}

TEST_F(DecideClientUpdateTest, SkipWrittenWithLeadingVNeverMatches) {
    testutil::LogCapture log;
    // The skip setting is not read as a version: "v1.2.8" differs from the canonical "1.2.8" by
    // its first letter, so the offer stands.
    auto offer = ztr::DecideClientUpdate(withChannel("stable", "v1.2.8"), log.logger(), releases("1.2.8", ""));
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->Newest.String(), "1.2.8");
}

TEST_F(DecideClientUpdateTest, DevelopmentBuildComparesAsOneZeroZero) {
    // Capitals matter: "DEV" is replaced by 1.0.0, while "dev" in the test below is left alone and
    // fails to parse.
    build::APP_VERSION = "DEV";
    testutil::LogCapture log;
    auto offer = ztr::DecideClientUpdate(withChannel("stable"), log.logger(), releases("1.0.1", ""));
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(build::APP_VERSION, "1.0.0");  // for the rest of the run
    EXPECT_EQ(log.WithMessage("app version is dev setting to 1.0.0 for testing").size(), 1u);

    // The second decision starts from the 1.0.0 that the first one left behind, so a release of
    // 1.0.0 is not newer.
    testutil::LogCapture again;
    EXPECT_FALSE(ztr::DecideClientUpdate(withChannel("stable"), again.logger(), releases("1.0.0", "")).has_value());
}

TEST_F(DecideClientUpdateTest, UnreadableVersionsAreLoggedAsErrors) {
    struct Case {
        const char* current;
        const char* stable;
        const char* next;
        const char* message;
    };
    // An error from determineUpdateChannel is logged with a prefix of its own. The last row is on
    // the stable channel and 1.3.0 is newer than 1.2.7, yet the unreadable next version stops the
    // whole decision.
    const Case cases[] = {
        {"dev", "1.3.0", "", "error parsing current version: Malformed version: dev"},
        {"1.2.7", "", "", "error determining update channel: error parsing stable version: Malformed version: "},
        {"1.2.7", "1.3.0", "bad",
         "error determining update channel: error parsing next version: Malformed version: bad"},
    };
    for (const auto& c : cases) {
        build::APP_VERSION = c.current;
        testutil::LogCapture log;
        EXPECT_FALSE(
            ztr::DecideClientUpdate(withChannel("stable"), log.logger(), releases(c.stable, c.next)).has_value());
        auto lines = log.WithMessage(c.message);
        // An ASSERT, since the next line reads lines[0].
        ASSERT_EQ(lines.size(), 1u) << c.message;
        EXPECT_NE(lines[0].find("\"level\":\"error\""), std::string::npos) << lines[0];
    }
}

TEST(SkipOfferTest, StoresTheCanonicalTextInTheSettingsFile) {
    testutil::TempDir dir;
    config::Config cfg;
    // Nothing has been written to `dir` yet, so the file read below comes from SkipOffer.
    cfg.dir = dir.str() + "/";
    cfg.file = "config.yaml";
    auto version = ztr::ParseVersion("v1.3");
    ASSERT_TRUE(version.has_value());
    ztr::UpdateOffer offer{*version, "v1.3.0 Available", "", ""};

    ztr::SkipOffer(cfg, offer);
    ASSERT_TRUE(cfg.SelfUpdate.has_value());
    EXPECT_EQ(cfg.SelfUpdate->Skip, "1.3.0");
    std::string saved = testutil::ReadFile(dir / "config.yaml");
    EXPECT_NE(saved.find("skip: 1.3.0"), std::string::npos) << saved;

    // The next start reads it back and the same version is no longer offered.
    config::Config reread;
    // Only the location is handed over, so the skip can reach this object through the file alone.
    reread.dir = cfg.dir;
    reread.file = cfg.file;
    ASSERT_TRUE(reread.Load().has_value());
    testutil::LogCapture log;
    // A plain TEST has no TearDown to restore the version, so nothing between here and the
    // restoring line may leave the test early.
    std::string savedVersion = build::APP_VERSION;
    build::APP_VERSION = "1.2.7";
    // The release says "1.3" and the stored skip 1.3.0; they match because the release is brought
    // to canonical form first. Without the skip, 1.3.0 would be offered over 1.2.7.
    EXPECT_FALSE(ztr::DecideClientUpdate(reread, log.logger(), releases("1.3", "")).has_value());
    build::APP_VERSION = savedVersion;
}

}  // namespace
