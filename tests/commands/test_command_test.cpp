// "ztna test": the destination found by name or URL in a scratch user's list, tested through a
// tunnel of its own (the fake tunnel program) to loopback services, beside a running client;
// and the real executable's exit status and standard output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "build/settings.h"
#include "commands/test_command.h"
#include "config/initialize.h"
#include "support/testutil.h"
#include "tunnel/probe_servers.h"
#include "util/xos/instance.h"

namespace {

namespace fs = std::filesystem;
using connections::ProbeKind;
using tunneltest::Far;
using tunneltest::FarEnd;

// A user's application directory: a list, its key, and the fake as the tunnel program at the
// default place. `clientPort` is the manual local port of "db", held as a running client holds it.
std::string makeUser(const fs::path& appDir, const std::string& clientPort) {
    fs::create_directories(appDir);
    fs::copy_file(tunneltest::kFake, appDir / "cloudflared");
    connections::ConnectionList list;
    list.KeyFile = (appDir / "encrypt/key").string();
    EXPECT_TRUE(config::verifyEncryptFile(list.KeyFile, xlog::Logger()).has_value());
    auto db = std::make_shared<connections::Connection>();
    db->Name = "db";
    db->AppType = "ssh";
    db->ZTNAUrl = "db-ssh.orvane.test";
    db->ManualIP = "127.0.0.1";
    db->ManualPort = clientPort;
    EXPECT_TRUE(list.AppendNew(db).has_value());
    EXPECT_TRUE(list.Save((appDir / "connections.json").string()).has_value());
    return appDir.string();
}

const std::string kSshAnswer = R"(SSH server answered in \d+ ms \(SSH-2\.0-LoopbackSSH_1\.0\))";
const std::string kLookupFailure =
    R"(The gateway could not be reached: the host name did not resolve \(after \d+ ms\))";

TEST(TestCommand, FindsTheDestinationByNameOrUrlAndTestsItBesideARunningClient) {
    // Its tunnels take automatic addresses from port 2000: no other test process may meanwhile.
    tunneltest::PortRangeLock ports;
    testutil::TempDir tmp;
    FarEnd far(Far::SshBanner);
    tunneltest::EnvVar target("FAKE_TUNNEL_TARGET", far.Address());
    // The client's tunnel holds the destination's manual port, and the client its lock.
    auto clientTunnel = tunneltest::Listener::Bind("127.0.0.1", 0);
    const std::string appDir = makeUser(tmp / "app", std::to_string(clientTunnel->port));
    auto lock = xos::LockInstance(appDir);
    ASSERT_TRUE(lock && *lock);

    for (const std::string name : {"db", "db-ssh.orvane.test"}) {
        auto result = commands::testWithContext(appDir, name, xlog::Logger());
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(result->Kind, ProbeKind::Answered) << name << ": " << result->Sentence;
        EXPECT_TRUE(std::regex_match(result->Sentence, std::regex(kSshAnswer))) << result->Sentence;
    }
}

TEST(TestCommand, AHostNameOutsideTheListIsTestedAsItsMarkersSay) {
    // Its tunnels take automatic addresses from port 2000: no other test process may meanwhile.
    tunneltest::PortRangeLock ports;
    testutil::TempDir tmp;
    FarEnd far(Far::RdpConfirm);
    tunneltest::EnvVar target("FAKE_TUNNEL_TARGET", far.Address());
    const std::string appDir = makeUser(tmp / "app", std::to_string(tunneltest::FreePort()));

    auto rdp = commands::testWithContext(appDir, "files-rdp.orvane.test", xlog::Logger());
    ASSERT_TRUE(rdp.has_value()) << rdp.error().message;
    EXPECT_TRUE(std::regex_match(rdp->Sentence, std::regex(R"(Remote desktop answered in \d+ ms)"))) << rdp->Sentence;

    {
        tunneltest::EnvVar lookup("FAKE_TUNNEL_LOOKUP_FAILS", "127.0.0.53:53");
        auto failed = commands::testWithContext(appDir, "files-rdp.orvane.test", xlog::Logger());
        ASSERT_TRUE(failed.has_value());
        EXPECT_EQ(failed->Kind, ProbeKind::GatewayFailed);
        EXPECT_TRUE(std::regex_match(failed->Sentence, std::regex(kLookupFailure))) << failed->Sentence;
    }

    // A web destination has no tunnel; no host name at all is none either.
    for (const std::string name : {"intranet-http.orvane.test", ""}) {
        auto refused = commands::testWithContext(appDir, name, xlog::Logger());
        ASSERT_FALSE(refused.has_value()) << name;
        EXPECT_EQ(refused.error().message, "error testing " + name + ": no destination has this name or URL");
    }
}

// The real executable, run as a throwaway user whose configuration directory (from the passwd
// entry) is fresh. Needs root to make the user; skipped otherwise.
class TestExecutable : public ::testing::Test {
protected:
    struct Run {
        int status = -1;
        std::string out, err;
    };

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to create a throwaway user";
        user_ = "ztnatest" + std::to_string(getpid());
        home_ = tmp_ / "home";
        fs::create_directories(home_);
        fs::permissions(tmp_.path(), fs::perms(0755));
        ASSERT_EQ(std::system(("useradd -M -d " + home_.string() + " -s /bin/false " + user_).c_str()), 0);
        const passwd* entry = getpwnam(user_.c_str());
        ASSERT_NE(entry, nullptr);
        uid_ = entry->pw_uid;
        gid_ = entry->pw_gid;
        makeUser(home_ / ".config" / build::APP_NAME, std::to_string(tunneltest::FreePort()));
        ASSERT_EQ(std::system(("chown -R " + user_ + " " + home_.string()).c_str()), 0);
    }
    void TearDown() override {
        if (!user_.empty()) (void)std::system(("userdel " + user_ + " 2>/dev/null").c_str());
    }

    Run run(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
        const fs::path out = tmp_ / "out", err = tmp_ / "err";
        pid_t pid = fork();
        if (pid == 0) {
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(e, 2);
            if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0 || chdir(home_.c_str()) != 0)
                _exit(126);
            std::vector<std::string> argv = {ZTNA_EXE};
            argv.insert(argv.end(), args.begin(), args.end());
            std::vector<char*> pointers;
            for (auto& a : argv) pointers.push_back(a.data());
            pointers.push_back(nullptr);
            std::vector<std::string> env = environment;
            env.push_back("PATH=/usr/bin:/bin");
            std::vector<char*> envPointers;
            for (auto& v : env) envPointers.push_back(v.data());
            envPointers.push_back(nullptr);
            execve(ZTNA_EXE, pointers.data(), envPointers.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testutil::ReadFile(out), testutil::ReadFile(err)};
    }

    testutil::TempDir tmp_;
    std::string user_;
    fs::path home_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

TEST_F(TestExecutable, ExitStatusAndTheSentenceAloneOnStandardOutput) {
    // Its tunnels take automatic addresses from port 2000: no other test process may meanwhile.
    tunneltest::PortRangeLock ports;
    FarEnd far(Far::SshBanner);
    const std::string target = "FAKE_TUNNEL_TARGET=" + far.Address();

    auto answered = run({"test", "db"}, {target});
    EXPECT_EQ(answered.status, 0) << answered.err;
    EXPECT_TRUE(std::regex_match(answered.out, std::regex(kSshAnswer + "\n"))) << answered.out;
    // The tunnel's own output goes to standard error.
    EXPECT_NE(answered.err.find("INF Start Websocket listener host=127.0.0.1:"), std::string::npos) << answered.err;

    auto failed = run({"test", "db"}, {target, "FAKE_TUNNEL_LOOKUP_FAILS=127.0.0.53:53"});
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_TRUE(std::regex_match(failed.out, std::regex(kLookupFailure + "\n"))) << failed.out;

    auto unknown = run({"test", "intranet-http.orvane.test"}, {target});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "");
    EXPECT_TRUE(std::regex_match(
        unknown.err, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d error testing intranet-http\.orvane\.test: )"
                                R"(no destination has this name or URL\n$)")))
        << unknown.err;
}

}  // namespace
