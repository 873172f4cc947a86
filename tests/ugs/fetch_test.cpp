/*
 * Runs FetchandDecode against a loopback HTTP server and checks each stage by the prefix of its
 * error: creating the request, fetching, reading the body, decoding it and unmarshalling the JSON.
 * The fixture makes a fresh key and sets the access credentials before each test; a test then
 * registers its handler, starts the server and fetches. Where a later stage fails, the expected
 * message is built by calling the decoding or parsing function directly on the same input.
 */
#include <gtest/gtest.h>

#include "build/settings.h"
#include "loopback_server.h"
#include "ugs/ugs.h"
#include "util/xencrypt/encrypt.h"

namespace {

using remotetest::LoopbackServer;
using remotetest::NewKey;
using remotetest::SealDocument;

constexpr const char* kDocument =
    R"({"version":"3","name_translation":{"g1":"Finance"},"group_selection":{"g1":["ledger-rdp.orvane.example"]}})";

class FetchandDecodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        key = NewKey();
        // These are global settings that the fetch reads when it sends its access headers;
        // OpensTheSealedDocument compares what the server saw with these two values.
        build::CLOUDFLARE_SERVICE_ID = "0123456789abcdef0123456789abcdef.access";
        build::CLOUDFLARE_SERVICE_KEY = "ugs-secret";
    }

    // Serves `body` with `status` on /ugs/, once the server runs.
    void Serve(int status, std::string body, std::string type = "text/plain") {
        server.ServeDocument("/ugs/", status, std::move(body), std::move(type));
        server.Start();
    }

    util::Result<ugs::UrlGroupSelection> Fetch() { return ugs::FetchandDecode(server.URL("/ugs/"), key); }

    LoopbackServer server;
    std::string key;
};

TEST_F(FetchandDecodeTest, OpensTheSealedDocument) {
    Serve(200, SealDocument(kDocument, key));
    auto doc = Fetch();
    ASSERT_TRUE(doc.has_value()) << doc.error().message;
    EXPECT_EQ(doc->Version, "3");
    EXPECT_EQ(doc->NameTranslation.at("g1"), "Finance");
    EXPECT_EQ(doc->GroupSelection.at("g1").at(0), "ledger-rdp.orvane.example");
    // The fetch does not invert the names, so a caller that needs IDTranslation has to call
    // InvertNameTranslation itself.
    EXPECT_TRUE(doc->IDTranslation.empty());
    EXPECT_EQ(server.SeenAccess().id, "0123456789abcdef0123456789abcdef.access");
    EXPECT_EQ(server.SeenAccess().secret, "ugs-secret");
}

TEST_F(FetchandDecodeTest, StatusIsNotExamined) {
    // The body decides, not the status: a sealed document that arrives with a 500 is accepted like
    // any other.
    Serve(500, SealDocument(kDocument, key));
    EXPECT_TRUE(Fetch().has_value());
}

TEST_F(FetchandDecodeTest, EmptyKeySendsNoRequest) {
    Serve(200, SealDocument(kDocument, key));
    auto doc = ugs::FetchandDecode(server.URL("/ugs/"), "");
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().message, "provided  empty key string");
    // The server is running and would have answered, so a count of 0 shows that the key is checked
    // before anything is sent.
    EXPECT_EQ(server.Requests(), 0);
}

TEST_F(FetchandDecodeTest, BodiesThatDoNotOpenFailInDeciphering) {
    std::string otherKey = NewKey();
    // Sealed with the right key, so the seal opens and the failure comes from the Base64 step
    // behind it.
    auto sealedBadBase64 = xencrypt::SealString("not base64 at all", key);
    ASSERT_TRUE(sealedBadBase64.has_value());
    struct Case {
        const char* name;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"trailing line feed (not trimmed)", 200, SealDocument(kDocument, key) + "\n"},
        {"403 HTML page of the gateway", 403, "<!DOCTYPE html><html><body>Forbidden</body></html>"},
        {"sealed with another key", 200, SealDocument(kDocument, otherKey)},
        {"bad Base64 inside", 200, *sealedBadBase64},
        {"empty body", 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own server, as the handler refers to this case's data and must be
        // gone before the next one.
        LoopbackServer local;
        local.http.Get("/", [&](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, "text/html");
        });
        local.Start();
        auto doc = ugs::FetchandDecode(local.URL("/"), key);
        ASSERT_FALSE(doc.has_value());
        // Decoding the same body directly gives the inner message, so the test fixes only the
        // prefix and not the wording of the cipher errors.
        auto direct = xencrypt::DecryptandDecode(c.body, key);
        ASSERT_FALSE(direct.has_value());
        EXPECT_EQ(doc.error().message, "error decoding body; " + direct.error().message);
    }
}

TEST_F(FetchandDecodeTest, DocumentsThatDoNotDecodeFailInUnmarshalling) {
    for (const char* plain : {"{\"group_selection\": {\"g1\": 5}}", "{not json", "[1,2]"}) {
        SCOPED_TRACE(plain);
        LoopbackServer local;
        // Sealed properly, so deciphering succeeds and only the JSON inside can be at fault.
        std::string body = SealDocument(plain, key);
        local.http.Get("/",
                       [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "text/plain"); });
        local.Start();
        auto doc = ugs::FetchandDecode(local.URL("/"), key);
        ASSERT_FALSE(doc.has_value());
        EXPECT_EQ(doc.error().message,
                  "error unmarshalling body; " + ugs::ParseUrlGroupSelection(plain).error().message);
    }
}

TEST_F(FetchandDecodeTest, TransportFailuresAreFetchErrors) {
    // Nothing listens on this port, so the connection is refused and the message names the method
    // and the URL.
    auto refused = ugs::FetchandDecode("http://127.0.0.1:" + std::to_string(remotetest::UnusedPort()) + "/ugs/", key);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message.starts_with("error fetching ugs; GET http://127.0.0.1:"))
        << refused.error().message;

    // The handler holds the request without answering, so the one-second limit given below is what
    // ends the fetch.
    server.http.Get("/ugs/", [this](const httplib::Request&, httplib::Response&) { server.Hang(); });
    server.Start();
    auto hung = ugs::FetchandDecode(server.URL("/ugs/"), key, std::chrono::seconds(1));
    ASSERT_FALSE(hung.has_value());
    EXPECT_TRUE(hung.error().message.starts_with("error fetching ugs; ")) << hung.error().message;
}

TEST_F(FetchandDecodeTest, BodyCutShortIsAReadError) {
    // Promises more than it sends, then closes the connection.
    server.http.Get("/ugs/", [](const httplib::Request&, httplib::Response& res) {
        // The response announces 1000 bytes. The first call, at offset 0, sends 10 of them; the
        // next comes with offset 10 and returns false, which breaks the transfer off.
        res.set_content_provider(1000, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0) return false;
            sink.write("0123456789", 10);
            return true;
        });
    });
    server.Start();
    auto doc = Fetch();
    ASSERT_FALSE(doc.has_value());
    // The headers had already arrived, so this counts as a failure to read the body and not as a
    // failed fetch.
    EXPECT_TRUE(doc.error().message.starts_with("error reading body; ")) << doc.error().message;
}

TEST_F(FetchandDecodeTest, MalformedURLCannotBuildTheRequest) {
    // The space in the host makes the URL unusable, so the call fails before any connection and no
    // server is started.
    auto doc = ugs::FetchandDecode("http://exa mple.orvane.example/", key);
    ASSERT_FALSE(doc.has_value());
    EXPECT_TRUE(doc.error().message.starts_with("error creating request; ")) << doc.error().message;
}

}  // namespace
