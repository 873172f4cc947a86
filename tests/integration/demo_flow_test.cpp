// A client's start-up against the demo deployment running as its own process on loopback:
// release information, tunnel program install, update offer, group selection and sync.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "build/settings.h"
#include "cloudflared/update.h"
#include "config/config.h"
#include "connections/connection.h"
#include "connections/process.h"
#include "connections/tunnel.h"
#include "loopback_server.h"
#include "support/testutil.h"
#include "ugs/ugs.h"
#include "util/http/http.h"
#include "ztr/update_decision.h"
#include "ztr/ztr.h"

namespace {

namespace fs = std::filesystem;

// Reads a child's combined output line by line.
class OutputPipe {
public:
    // Close-on-exec keeps both ends out of programs started later. A stray copy of the write end
    // in another process would hold the pipe open, and the reader would never see the end of
    // output.
    OutputPipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read_ = fds[0];
        write_ = fds[1];
    }
    ~OutputPipe() {
        if (read_ >= 0) ::close(read_);
        CloseWriteEnd();
    }
    int WriteEnd() const { return write_; }
    // To be called once the child has started: a read reports end of output only after every write
    // end is closed, the parent's own included. Setting -1 makes a repeated call, or the
    // destructor after it, do nothing.
    void CloseWriteEnd() {
        if (write_ >= 0) ::close(write_);
        write_ = -1;
    }
    // Reads until a line satisfying `done` arrives; false at end of output or after the time-out.
    bool ReadUntil(const std::function<bool(const std::string&)>& done, std::chrono::seconds timeout) {
        // One deadline covers the whole call, so a child that keeps printing unwanted lines cannot
        // extend the wait.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            size_t newline;
            // Complete lines already buffered are used up before waiting for more, as one read may
            // bring several. With "url=x\nready\nab" buffered and "ready" wanted, two lines are
            // recorded, the call returns true, and "ab" stays in pending_ for the next call.
            while ((newline = pending_.find('\n')) != std::string::npos) {
                std::string line = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                lines.push_back(line);
                if (done(line)) return true;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The cast drops fractions, so less than a millisecond left counts as zero and ends
            // the wait.
            if (left.count() <= 0) return false;
            pollfd p{read_, POLLIN, 0};
            // Both a time-out and an interrupted poll go round again; the deadline check above
            // decides whether to give up.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            ssize_t n = ::read(read_, buffer, sizeof buffer);
            // At end of output a last piece without a newline stays in pending_: it is neither
            // tested nor added to lines.
            if (n <= 0) return false;
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }
    // Gathers each line taken from the pipe over all calls, the matching one included, so that
    // failure messages can show what the child said.
    std::vector<std::string> lines;

private:
    int read_ = -1;
    int write_ = -1;
    std::string pending_;
};

// One set per fixture object, given both to the deployment's command line and to the client's
// build settings so that the two sides agree. The generated keys differ from each other, which
// lets a test swap them to provoke a failure.
struct Keys {
    std::string ztr = remotetest::NewKey();
    std::string ugs = remotetest::NewKey();
    std::string id = "00112233445566778899aabbccddeeff.access";
    std::string secret = remotetest::NewKey();
    std::string auth = "Collector 0f8fad5b-d9cb-469f-a165-70867728950e";
};

class DemoFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system choose a free port; the test learns it from the addresses the
        // deployment prints.
        auto started = connections::StartProcess(
            DEMO_DEPLOYMENT_PROGRAM,
            {"--port", "0", "--state-dir", (work / "state").string(), "--fake-tunnel", FAKE_TUNNEL_PROGRAM, "--ztr-key",
             keys.ztr, "--ugs-key", keys.ugs, "--service-id", keys.id, "--service-secret", keys.secret,
             "--collector-auth", keys.auth},
            output.WriteEnd());
        ASSERT_TRUE(started.has_value()) << started.error().message;
        deployment = *started;
        // Without this, a deployment that died early would not end the output, and the wait below
        // would run its full 30 seconds.
        output.CloseWriteEnd();
        ASSERT_TRUE(output.ReadUntil([](const std::string& line) { return line == "ready"; }, std::chrono::seconds(30)))
            << testing::PrintToString(output.lines);
        for (const auto& line : output.lines)
            if (auto eq = line.find('='); eq != std::string::npos) published[line.substr(0, eq)] = line.substr(eq + 1);

        // These settings are global and TearDown does not restore them. Each test gets them
        // written afresh here, so one that alters a key does not disturb the next in this fixture.
        build::UPDATE_INFO_URL = published["ztr-url"];
        build::UPDATE_INFO_KEY = keys.ztr;
        build::URL_GROUP_SELECTION_URL = published["ugs-url"];
        build::URL_GROUP_SELECTION_KEY = keys.ugs;
        build::CLOUDFLARE_SERVICE_ID = keys.id;
        build::CLOUDFLARE_SERVICE_KEY = keys.secret;
        // Older than the 1.3.0 the deployment announces, so an update is there to be offered.
        build::APP_VERSION = "1.2.7";
        build::UPDATE_DOWNLOAD_URL = published["url"] + "/download";

        // The trailing slash matters: the test appends the program's name to this directory by
        // plain concatenation.
        cfg.dir = (work / "app").string() + "/";
        cfg.file = "config.yaml";
        fs::create_directories(work / "app");
    }

    void TearDown() override {
        // Null when SetUp failed before the process started, since TearDown still runs then.
        if (deployment) {
            (void)deployment->Kill();
            deployment->Wait(std::chrono::seconds(10));
        }
    }

    // Lines of the deployment's request log, e.g. "GET /ztr/ 200".
    std::vector<std::string> Requests() const {
        std::vector<std::string> lines;
        std::istringstream in(testutil::ReadFile(work / "state" / "requests.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    testutil::TempDir work;
    Keys keys;
    OutputPipe output;
    std::shared_ptr<connections::Process> deployment;
    std::map<std::string, std::string> published;
    config::Config cfg;
    testutil::LogCapture log{xlog::Level::Debug};
};

TEST_F(DemoFlowTest, ClientStartUpAgainstTheDemoDeployment) {
    EXPECT_NE(published["gui-flags"].find("--ugs-url " + published["ugs-url"]), std::string::npos);
    EXPECT_TRUE(published["url"].starts_with("http://127.0.0.1:"));

    // Release information and the update offer.
    auto info = ztr::GetLatestInfo();
    ASSERT_TRUE(info.has_value()) << info.error().message;
    auto offer = ztr::DecideClientUpdate(cfg, log.logger(), *info);
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->Title, "v1.3.0 Available");
    EXPECT_NE(offer->Notes.find("## Orvane ZTNA 1.3.0"), std::string::npos);

    // The tunnel program named by the release information is installed and verified.
    ASSERT_TRUE(cloudflared::Update(cfg.dir, log.logger(), info->Cflts).has_value());
    std::string installed = cfg.dir + "cloudflared";
    auto digest = cloudflared::getHash256(installed);
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(*digest, published["tunnel-sha256"]);
    EXPECT_EQ(testutil::ReadFile(installed), testutil::ReadFile(FAKE_TUNNEL_PROGRAM));
    struct stat st;
    ASSERT_EQ(::stat(installed.c_str(), &st), 0);
    // The mask takes in the set-user-ID, set-group-ID and sticky bits too, so the mode must be
    // exactly read, write and execute for the owner.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // It runs as a tunnel.
    std::string port = std::to_string(remotetest::UnusedPort());
    OutputPipe tunnelOutput;
    auto tunnel = connections::StartProcess(
        installed, {"access", "tcp", "--hostname", "ledger-rdp.orvane.example", "--url", "rdp://127.0.0.1:" + port},
        tunnelOutput.WriteEnd());
    ASSERT_TRUE(tunnel.has_value()) << tunnel.error().message;
    tunnelOutput.CloseWriteEnd();
    EXPECT_TRUE(tunnelOutput.ReadUntil(
        [&](const std::string& line) {
            return line.find("Start Websocket listener host=127.0.0.1:" + port) != std::string::npos;
        },
        std::chrono::seconds(10)))
        << testing::PrintToString(tunnelOutput.lines);
    (void)(*tunnel)->Kill();
    (*tunnel)->Wait(std::chrono::seconds(10));

    // A second start finds it current.
    ASSERT_TRUE(cloudflared::Update(cfg.dir, log.logger(), info->Cflts).has_value());
    // The server logs a request after answering it: wait for the line.
    auto archiveRequests = [&] {
        // Reads the log anew on each call, which is what lets the wait below notice a line written
        // late.
        auto requests = Requests();
        return std::count(requests.begin(), requests.end(), "GET /downloads/cloudflared.tar.gz 200");
    };
    // Waits for at least one line, then requires exactly one: two updates ran, so a second
    // download would make the count 2.
    EXPECT_TRUE(testutil::WaitFor([&] { return archiveRequests() >= 1; }));
    EXPECT_EQ(archiveRequests(), 1);

    // Group selection: fetched, inverted, synchronised.
    auto doc = ugs::FetchandDecode(build::URL_GROUP_SELECTION_URL, build::URL_GROUP_SELECTION_KEY);
    ASSERT_TRUE(doc.has_value()) << doc.error().message;
    // The document is inverted before the list is synchronised from it; SyncUGS is given the
    // inverted form.
    ugs::InvertNameTranslation(*doc);
    cfg.UrlGroupSelection.emplace();
    cfg.UrlGroupSelection->Selected = {"Finance", "Operations"};
    connections::ConnectionList list;
    list.SyncUGS(*doc, log.logger(), cfg);

    std::map<std::string, std::vector<std::string>> tagsByURL;
    // Indexed by address because the test does not know the connection ids in advance.
    for (const auto& [id, c] : list.Connections) tagsByURL[c->ZTNAUrl] = c->Tags;
    // A destination in both selected groups is one connection carrying two tags, not two
    // connections.
    EXPECT_EQ(tagsByURL["ledger-rdp.orvane.example"], (std::vector<std::string>{"Finance/rdp", "Operations/rdp"}));
    EXPECT_EQ(tagsByURL["fin-erp-prd-sap.orvane.example"], (std::vector<std::string>{"Finance/sapgui"}));
    EXPECT_EQ(tagsByURL["jump-ssh.orvane.example"], (std::vector<std::string>{"Operations/ssh"}));
    EXPECT_EQ(tagsByURL["monitoring-tcp.orvane.example"], (std::vector<std::string>{"Operations/tcp"}));
    // Uses contains because operator[] would insert an empty entry and hide the difference between
    // absent and untagged.
    EXPECT_FALSE(tagsByURL.contains("status-http.orvane.example"));
    // The four addresses checked above and one more.
    EXPECT_EQ(list.Connections.size(), 5u);
}

TEST_F(DemoFlowTest, WrongAccessTokenGetsTheGatewayPage) {
    // Only the access secret is wrong; the document keys still match, so both failures come from
    // the gateway's answer. The release request reports the page itself, while the group request
    // fails when it tries to decode it.
    build::CLOUDFLARE_SERVICE_KEY = "wrong";
    auto info = ztr::GetLatestInfo();
    ASSERT_FALSE(info.has_value());
    EXPECT_TRUE(info.error().message.starts_with("error downloading update info; return body: <!DOCTYPE html>"))
        << info.error().message;

    auto doc = ugs::FetchandDecode(build::URL_GROUP_SELECTION_URL, build::URL_GROUP_SELECTION_KEY);
    ASSERT_FALSE(doc.has_value());
    EXPECT_TRUE(doc.error().message.starts_with("error decoding body; ")) << doc.error().message;

    // With the wrong document key the release information does not open either.
    build::CLOUDFLARE_SERVICE_KEY = keys.secret;
    build::UPDATE_INFO_KEY = keys.ugs;
    auto wrongKey = ztr::GetLatestInfo();
    ASSERT_FALSE(wrongKey.has_value());
    EXPECT_TRUE(wrongKey.error().message.starts_with("error decrypting requested string; "))
        << wrongKey.error().message;
}

TEST_F(DemoFlowTest, CollectorRecordsEventsAndPulses) {
    // Two separate checks have to pass: the access id and secret for the gateway, and
    // Authorization for the collector.
    httpx::Headers headers = {
        {"Authorization", keys.auth}, {"CF-Access-Client-Id", keys.id}, {"CF-Access-Client-Secret", keys.secret}};
    auto health = httpx::Do({.url = published["url"] + "/services/collector/health", .headers = headers});
    ASSERT_TRUE(health.has_value());
    EXPECT_EQ(health->status, 200);

    for (std::string body :
         {R"({"level":"info","message":"hello"})", R"({"time":"t","level":"pulse","heartbeat":"1"})"}) {
        auto posted = httpx::Do(
            {.method = "POST", .url = published["url"] + "/services/collector/raw", .headers = headers, .body = body});
        ASSERT_TRUE(posted.has_value());
        EXPECT_EQ(posted->status, 200);
    }
    // Keeps the access headers and leaves out Authorization, so the 401 concerns the collector's
    // own credential.
    auto unauthorised =
        httpx::Do({.method = "POST",
                   .url = published["url"] + "/services/collector/raw",
                   .headers = {{"CF-Access-Client-Id", keys.id}, {"CF-Access-Client-Secret", keys.secret}},
                   .body = "{}"});
    ASSERT_TRUE(unauthorised.has_value());
    EXPECT_EQ(unauthorised->status, 401);

    // Comparing whole files shows that each body was stored once with a newline added, that the
    // pulse went to its own file, and that the refused "{}" left nothing behind.
    EXPECT_EQ(testutil::ReadFile(work / "state" / "events.jsonl"), "{\"level\":\"info\",\"message\":\"hello\"}\n");
    EXPECT_EQ(testutil::ReadFile(work / "state" / "pulses.jsonl"),
              "{\"time\":\"t\",\"level\":\"pulse\",\"heartbeat\":\"1\"}\n");
}

// A second deployment on a port the first already serves must refuse to start, not share the
// port and split the client's requests between two deployments.
TEST_F(DemoFlowTest, ASecondDeploymentOnATakenPortRefusesToStart) {
    const std::string url = published["url"];
    const std::string port = url.substr(url.rfind(':') + 1);
    OutputPipe second;
    auto started = connections::StartProcess(
        DEMO_DEPLOYMENT_PROGRAM,
        {"--port", port, "--state-dir", (work / "second").string(), "--fake-tunnel", FAKE_TUNNEL_PROGRAM},
        second.WriteEnd());
    ASSERT_TRUE(started.has_value()) << started.error().message;
    second.CloseWriteEnd();
    // Looking for a line that should not come reads the output to its end, which fills
    // second.lines for the message check below. False may also mean a time-out, so the Wait that
    // follows confirms the process really ended.
    EXPECT_FALSE(second.ReadUntil([](const std::string& line) { return line == "ready"; }, std::chrono::seconds(30)));
    ASSERT_TRUE((*started)->Wait(std::chrono::seconds(10)));
    EXPECT_NE((*started)->WaitStatus(), std::optional<int>(0));
    const std::string said = testing::PrintToString(second.lines);
    EXPECT_NE(said.find("cannot listen on 127.0.0.1:" + port + ": the port is taken"), std::string::npos) << said;
}

}  // namespace
