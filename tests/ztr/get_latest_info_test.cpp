/*
 * Runs ztr::GetLatestInfo against an HTTP server on the loopback address, from the request to the
 * decoded record. The address, the key and the access credentials are globals in `build`, which
 * the fixture sets and single tests then redirect. A good answer is a YAML document sealed under
 * that key; the failing ones break off at building the request, the transport, the status, the
 * opening or the YAML reading, and each is recognised by its error text.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "build/settings.h"
#include "loopback_server.h"
#include "util/xencrypt/encoding.h"
#include "util/xencrypt/encrypt.h"
#include "ztr/ztr.h"

namespace {

using remotetest::LoopbackServer;
using remotetest::NewKey;
using remotetest::SealDocument;

constexpr const char* kYaml =
    "ztr:\n  active:\n    version: 1.2.9\n    notes: stable notes\n"
    "cflts:\n  version: 2026.1\n  linux:\n    amd64: {download: http://x/y.tar.gz, sha256: ab}\n";

class GetLatestInfoTest : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so a test may overwrite UPDATE_INFO_URL without harm
    // to the next. The server has its port from construction on, so its URL is known before it
    // starts.
    void SetUp() override {
        key = NewKey();
        build::UPDATE_INFO_URL = server.URL("/ztr/");
        build::UPDATE_INFO_KEY = key;
        build::CLOUDFLARE_SERVICE_ID = "0123456789abcdef0123456789abcdef.access";
        build::CLOUDFLARE_SERVICE_KEY = "secret-value";
    }

    // Serves `body` with `status` on /ztr/ and remembers the access headers it was sent.
    void Serve(int status, std::string body, std::string type = "text/plain") {
        server.ServeDocument("/ztr/", status, std::move(body), std::move(type));
        server.Start();
    }

    LoopbackServer server;
    std::string key;
};

TEST_F(GetLatestInfoTest, OpensSealedBodyWithAndWithoutTrailingWhitespace) {
    for (const char* suffix : {"", "\n", "\r\n", "  \n\t"}) {
        SCOPED_TRACE(::testing::Message() << "suffix size " << std::strlen(suffix));
        // Handlers are registered before Start, so each suffix gets a server of its own; the
        // fixture's server is not started here.
        LoopbackServer local;
        // The leading line break is sent in every round, so white space before the sealed text has
        // to be passed over too.
        std::string body = "\n" + SealDocument(kYaml, key) + suffix;
        local.http.Get(
            "/ztr/", [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "text/plain"); });
        local.Start();
        build::UPDATE_INFO_URL = local.URL("/ztr/");

        auto info = ztr::GetLatestInfo();
        ASSERT_TRUE(info.has_value()) << info.error().message;
        EXPECT_EQ(info->ZTRelease.Active.Version, "1.2.9");
        EXPECT_EQ(info->ZTRelease.Active.Notes, "stable notes");
        EXPECT_EQ(info->Cflts.Linux.Amd64.Sha256, "ab");
    }
}

TEST_F(GetLatestInfoTest, SendsTheAccessTokenHeaders) {
    Serve(200, SealDocument(kYaml, key));
    ASSERT_TRUE(ztr::GetLatestInfo().has_value());
    // The handler records the headers before it answers, so they are there once GetLatestInfo has
    // returned.
    EXPECT_EQ(server.SeenAccess().id, "0123456789abcdef0123456789abcdef.access");
    EXPECT_EQ(server.SeenAccess().secret, "secret-value");
}

TEST_F(GetLatestInfoTest, StatusOtherThan200CarriesTheBody) {
    Serve(404, "<html>not here</html>\n", "text/html");
    auto info = ztr::GetLatestInfo();
    ASSERT_FALSE(info.has_value());
    // The final line break of the body appears as a backslash and an n, so the message stays on
    // one line.
    EXPECT_EQ(info.error().message, "error downloading update info; return body: <html>not here</html>\\n;");
}

TEST_F(GetLatestInfoTest, SealedBodyWithStatus201IsStillAStatusError) {
    // The body would open without trouble, so the error can only come from the status.
    Serve(201, SealDocument(kYaml, key));
    auto info = ztr::GetLatestInfo();
    ASSERT_FALSE(info.has_value());
    EXPECT_TRUE(info.error().message.starts_with("error downloading update info; return body: "))
        << info.error().message;
}

TEST_F(GetLatestInfoTest, HangingServerEndsAtTheBound) {
    // The request is accepted and read, so what runs out is the wait for a response, not the
    // connecting.
    server.http.Get("/ztr/", [this](const httplib::Request&, httplib::Response&) { server.Hang(); });
    server.Start();
    auto started = std::chrono::steady_clock::now();
    auto info = ztr::GetLatestInfo(std::chrono::seconds(1));
    auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(info.has_value());
    // The transport's own text, unwrapped.
    EXPECT_TRUE(info.error().message.starts_with("GET " + server.URL("/ztr/") + ": ")) << info.error().message;
    // The call was given one second; the wide margin allows for a slow machine and still catches a
    // call that does not end by itself.
    EXPECT_LT(elapsed, std::chrono::seconds(20));
}

TEST_F(GetLatestInfoTest, RefusedConnectionIsTheTransportError) {
    // The fixture's own port would not do, since its constructor has already bound it.
    build::UPDATE_INFO_URL = "http://127.0.0.1:" + std::to_string(remotetest::UnusedPort()) + "/";
    auto info = ztr::GetLatestInfo();
    ASSERT_FALSE(info.has_value());
    EXPECT_TRUE(info.error().message.starts_with("GET http://127.0.0.1:")) << info.error().message;
}

TEST_F(GetLatestInfoTest, MalformedURLCannotBuildTheRequest) {
    // The bracket of the IPv6 host is never closed, so the failure comes before any connection is
    // tried.
    build::UPDATE_INFO_URL = "http://[::1/";
    auto info = ztr::GetLatestInfo();
    ASSERT_FALSE(info.has_value());
    EXPECT_TRUE(info.error().message.starts_with("error creating request; ")) << info.error().message;
}

TEST_F(GetLatestInfoTest, DecipheringErrorsComeBackUnchanged) {
    std::string otherKey = NewKey();
    // Sealed with the right key, so it opens and fails one stage later, at the Base64 decoding. A
    // text sealed with otherKey fails at the opening itself.
    auto sealedBadBase64 = xencrypt::SealString("this is not base64!", key);
    ASSERT_TRUE(sealedBadBase64.has_value());
    struct Case {
        std::string body;
        std::string expected;  // the error of opening the same text directly
    };
    const Case cases[] = {
        {SealDocument(kYaml, otherKey), xencrypt::DecryptandDecode(SealDocument(kYaml, otherKey), key).error().message},
        {*sealedBadBase64, xencrypt::DecryptandDecode(*sealedBadBase64, key).error().message},
        {"<html><body>Forbidden</body></html>",
         xencrypt::DecryptandDecode("<html><body>Forbidden</body></html>", key).error().message},
    };
    for (const auto& c : cases) {
        LoopbackServer local;
        // `c` is captured by reference, which holds because `cases` outlives `local`, whose
        // destructor joins the server thread at the end of each round.
        local.http.Get("/",
                       [&](const httplib::Request&, httplib::Response& res) { res.set_content(c.body, "text/plain"); });
        local.Start();
        build::UPDATE_INFO_URL = local.URL("/");
        auto info = ztr::GetLatestInfo();
        ASSERT_FALSE(info.has_value());
        EXPECT_EQ(info.error().message, c.expected);
    }
    // The loop only shows that two messages are equal; these lines pin the stage at which the
    // first two rows fail.
    EXPECT_TRUE(cases[0].expected.starts_with("error decrypting requested string; ")) << cases[0].expected;
    EXPECT_TRUE(cases[1].expected.starts_with("illegal base64 data")) << cases[1].expected;
}

TEST_F(GetLatestInfoTest, BadYamlIsTheReadersError) {
    Serve(200, SealDocument("ztr: {active: [unclosed\n", key));
    auto info = ztr::GetLatestInfo();
    ASSERT_FALSE(info.has_value());
    // Parsing the same text directly supplies the expected message, so the test does not depend on
    // the wording of the YAML reader.
    EXPECT_EQ(info.error().message, ztr::ParseClientInformation("ztr: {active: [unclosed\n").error().message);
}

}  // namespace
