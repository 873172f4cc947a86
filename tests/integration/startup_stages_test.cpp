// The start-up stages and the update dialog, headless: the stages' work runs on the start-up
// worker against closed loopback ports or the in-process demo deployment, and the frames of
// the test run what the worker hands back.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "build/settings.h"
#include "config/initialize.h"
#include "deployment.h"
#include "support/testutil.h"
#include "toolkit/test_driver.h"
#include "toolkit/toolkit.h"
#include "tunnel/thread_room.h"
#include "ui/app.h"
#include "ui/initialization.h"
#include "ui/main_window.h"
#include "ui/startup_stages.h"
#include "ui/update_dialog.h"
#include "ztr/version.h"

namespace ui {
namespace {

using toolkit::testing::Driver;

class StartupStagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = {build::UPDATE_INFO_URL, build::URL_GROUP_SELECTION_URL, build::UPDATE_INFO_KEY,
                  build::CLOUDFLARE_SERVICE_ID, build::CLOUDFLARE_SERVICE_KEY};
        build::UPDATE_INFO_URL = "http://127.0.0.1:9/";
        build::URL_GROUP_SELECTION_URL = "";
        config_ = std::make_shared<config::Config>();
        config_->dir = dir_.path().string() + "/";
        config_->file = "config.yaml";
        config_->ConnectionList = (dir_.path() / "connections.json").string();
        config_->Keyfile = (dir_.path() / "encrypt" / "key").string();
        app_ = toolkit::App::NewHeadless(kAppID);
        container_ = toolkit::NewStack();
        window_ = createMainWindow(*app_, container_);
        window_->Show();
        driver_ = std::make_unique<Driver>(app_, window_);
        driver_->Frame();
    }

    void TearDown() override {
        window_->Close();
        driver_->Frame();
        build::UPDATE_INFO_URL = saved_[0];
        build::URL_GROUP_SELECTION_URL = saved_[1];
        build::UPDATE_INFO_KEY = saved_[2];
        build::CLOUDFLARE_SERVICE_ID = saved_[3];
        build::CLOUDFLARE_SERVICE_KEY = saved_[4];
        resetMainTables();
    }

    // Runs the stages and frames until the main view is the window's content.
    bool startUpToMainView() {
        initializationScreen(window_, container_, config_, log_.logger());
        return testutil::WaitFor([&] {
            driver_->Frame();
            return !container_->Objects().empty() && std::dynamic_pointer_cast<MainView>(container_->Objects()[0]);
        });
    }

    // Texts of the shown labels, dialogs' included, whether or not a dialog covers them.
    std::vector<std::string> shownLabels() const {
        std::vector<std::string> texts;
        for (const auto& hit : driver_->Hits())
            if (hit.Kind == "label") texts.push_back(hit.Text);
        return texts;
    }

    bool shows(const std::string& text) const {
        const auto labels = shownLabels();
        return std::find(labels.begin(), labels.end(), text) != labels.end();
    }

    testutil::TempDir dir_;
    testutil::LogCapture log_{xlog::Level::Debug};
    std::vector<std::string> saved_;
    std::shared_ptr<config::Config> config_;
    toolkit::AppPtr app_;
    toolkit::ContainerPtr container_;
    toolkit::WindowPtr window_;
    std::unique_ptr<Driver> driver_;
};

TEST_F(StartupStagesTest, UpdateDialogButtonsAndWhatEachDoes) {
    struct Case {
        const char* name;
        std::string downloadURL;
        std::vector<std::string> buttons;
        const char* tap;
        bool skipped;
        bool notified;
        const char* notice = "";  // what the window says, if anything
        bool opener = true;       // an opener for the page is installed
    };
    const std::vector<Case> cases = {
        {"download",
         "http://127.0.0.1:9/download",
         {"Skip", "Download"},
         "Download",
         false,
         true,
         "Opening the download page in the browser"},
        // Without an opener nothing claims the page was opened: the window says what failed.
        {"download, no opener",
         "http://127.0.0.1:9/download",
         {"Skip", "Download"},
         "Download",
         false,
         false,
         "The download page could not be opened",
         false},
        {"skip", "http://127.0.0.1:9/download", {"Skip", "Download"}, "Skip", true, false},
        {"no download page", "", {"OK"}, "OK", false, false},
        // Escape puts the offer away without choosing "Skip": the next start offers it again.
        {"escape", "http://127.0.0.1:9/download", {"Skip", "Download"}, "Escape", false, false},
    };
    // A stand-in opener: the test machine has no browser.
    const auto bin = dir_.path() / "bin";
    std::filesystem::create_directories(bin);
    testutil::WriteFile(bin / "xdg-open", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms(0755));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::ScopedEnv path("PATH", c.opener ? bin.string() + ":/usr/bin:/bin" : "/nonexistent");
        config_->SelfUpdate.reset();
        std::filesystem::remove(dir_.path() / "config.yaml");
        const size_t notifications = app_->SentNotifications().size();
        auto version = ztr::ParseVersion("v1.3");
        ASSERT_TRUE(version.has_value());
        ztr::UpdateOffer offer{*version, "v1.3.0 Available", "## Orvane ZTNA 1.3.0\n- faster search", c.downloadURL};
        newUpdateDialog(window_, config_, offer)->Show();
        driver_->Frame(2);
        ASSERT_TRUE(driver_->Find("v1.3.0 Available"));
        ASSERT_TRUE(driver_->Find("Orvane ZTNA 1.3.0"));  // the notes, rendered
        std::vector<std::string> buttons;
        for (const auto& hit : driver_->Hits())
            if (hit.Kind == "button" && !hit.Blocked) buttons.push_back(hit.Text);
        EXPECT_EQ(buttons, c.buttons);

        if (std::string(c.tap) == "Escape") {
            ASSERT_TRUE(driver_->PressKeyNamed("Escape"));
        } else {
            ASSERT_TRUE(driver_->TapMatching(c.tap));
        }
        driver_->Frame(2);
        EXPECT_FALSE(driver_->Find("v1.3.0 Available"));
        const std::string saved = testutil::ReadFile(dir_.path() / "config.yaml");
        EXPECT_EQ(saved.find("skip: 1.3.0") != std::string::npos, c.skipped) << saved;
        EXPECT_EQ(config_->SelfUpdate.has_value() && config_->SelfUpdate->Skip == "1.3.0", c.skipped);
        ASSERT_EQ(app_->SentNotifications().size(), notifications + (c.notified ? 1 : 0));
        if (*c.notice) {
            bool said = false;
            for (const auto& notice : window_->Notices()) said = said || notice.Text.starts_with(c.notice);
            EXPECT_TRUE(said) << c.notice;
        }
        if (c.notified) {
            EXPECT_EQ(app_->SentNotifications().back().Title, "Opened Download Page");
            EXPECT_EQ(app_->SentNotifications().back().Content,
                      "Please download the update and start new application binary.");
        }
    }
}

TEST_F(StartupStagesTest, AnUnreadableListIsReportedKeptAsItWasAndTheStartUpGoesOn) {
    const auto file = dir_.path() / "connections.json";
    testutil::WriteFile(file, "{\"broken\":");
    config_->UrlGroupSelection.emplace();
    config_->UrlGroupSelection->SetShow(true);  // no group selection URL: the main view all the same
    ASSERT_TRUE(startUpToMainView());
    driver_->Frame(2);

    // One report at a time: the first is shown, the second comes once it is closed.
    EXPECT_TRUE(shows("error fetching latest client info"));
    EXPECT_TRUE(shows("The client could not check for updates"));
    EXPECT_FALSE(shows("error loading in connection file"));
    ASSERT_TRUE(driver_->Tap("OK", "button"));
    driver_->Frame(2);
    EXPECT_TRUE(shows("error loading in connection file"));
    EXPECT_TRUE(log_.Contains("error getting latest ztna client info; "));
    EXPECT_TRUE(log_.Contains("error loading in connection file; "));
    EXPECT_TRUE(log_.Contains("ugs disabled"));
    EXPECT_FALSE(log_.Contains("error updating cloudflared"));  // skipped without release information
    // The presets were added to the unread list; leaving runs onExit, and nothing may land in the file.
    window_->Close();
    driver_->Frame();
    EXPECT_EQ(testutil::ReadFile(file), "{\"broken\":");
}

// The list is opened with the key file the settings name (the one Initialize made), not with a
// path of its own: a "keyfile" setting elsewhere still opens the sealed passwords.
TEST_F(StartupStagesTest, TheListOpensWithTheKeyFileTheSettingsName) {
    config_->Keyfile = (dir_.path() / "keys" / "own-key").string();
    ASSERT_TRUE(config::verifyEncryptFile(config_->Keyfile, xlog::Logger()));
    connections::ConnectionList list;
    list.KeyFile = config_->Keyfile;
    auto sealed = std::make_shared<connections::Connection>();
    sealed->Name = "jump";
    sealed->ZTNAUrl = "jump-rdp.orvane.example";
    sealed->RDP.Password = "s3cret";
    ASSERT_TRUE(list.AppendNew(sealed));
    ASSERT_TRUE(list.Save(config_->ConnectionList));

    ASSERT_TRUE(startUpToMainView());
    EXPECT_TRUE(log_.Contains("loading in connections from " + config_->ConnectionList));
    EXPECT_FALSE(log_.Contains("unable to read the key file"));
    EXPECT_FALSE(log_.Contains("sealed password kept unopened"));
}

TEST_F(StartupStagesTest, AMissingListFileIsCreatedEmptyAndDestinationsToStartWithTheClientFailAlone) {
    config_->Cloudflared.emplace();
    config_->Cloudflared->Binary = (dir_.path() / "no-such-program").string();
    ASSERT_TRUE(startUpToMainView());
    EXPECT_TRUE(log_.Contains("no connection file found at: "));
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "connections.json"));
    EXPECT_EQ(std::filesystem::file_size(dir_.path() / "connections.json"), 0u);

    // Second run: two destinations marked to start; the program cannot run, each fails on its own.
    resetMainTables();
    testutil::WriteFile(dir_.path() / "connections.json",
                        R"({"a":{"name":"A","apptype":"tcp","ztnaurl":"a-tcp.orvane.example","onstartup":true},)"
                        R"("b":{"name":"B","apptype":"tcp","ztnaurl":"b-tcp.orvane.example","onstartup":true}})");
    ASSERT_TRUE(startUpToMainView());
    size_t failed = 0;
    for (const auto& line : log_.Lines()) failed += line.find("error starting connection: ") != std::string::npos;
    EXPECT_EQ(failed, 2u);
}

TEST_F(StartupStagesTest, WithNoUpdateTheTunnelProgramStageOnlyLogsTheOverride) {
    demo::Deployment deployment;
    demo::Settings settings;
    settings.keys = {std::string(64, 'a'), std::string(64, 'b'), "id.access", "secret", "Collector x"};
    settings.releaseTemplate = testutil::ReadFile(std::string(DEMO_CONFIG_DIR) + "/release.yaml");
    settings.groupsJson = "{}";
    settings.tunnelProgram = "#!/bin/sh\n";
    auto published = deployment.Start(settings, 0);
    ASSERT_TRUE(published.has_value()) << published.error().message;
    build::UPDATE_INFO_URL = published->ztrURL;
    build::UPDATE_INFO_KEY = settings.keys.ztr;
    build::CLOUDFLARE_SERVICE_ID = settings.keys.serviceId;
    build::CLOUDFLARE_SERVICE_KEY = settings.keys.serviceSecret;
    config_->Cloudflared.emplace();
    config_->Cloudflared->NoUpdate = true;

    ASSERT_TRUE(startUpToMainView());
    EXPECT_TRUE(log_.Contains("cloudflare update manual override enabled; skipping update check"));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "cloudflared"));
    EXPECT_FALSE(shows("error fetching latest client info"));
    deployment.Stop();
}

TEST_F(StartupStagesTest, AfterTheWindowClosedDuringAStageNothingMoreHappens) {
    // A release service that takes the request and answers only once the window is closed.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    build::UPDATE_INFO_URL = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/ztr/";

    initializationScreen(window_, container_, config_, log_.logger());
    driver_->Frame();
    EXPECT_TRUE(driver_->Find("Checking for client update", "label"));
    int request = -1;
    ASSERT_TRUE(testutil::WaitFor([&] {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) request = accept(listener, nullptr, nullptr);
        return request >= 0;
    }));
    window_->Close();
    close(request);  // the stage's request fails now, after the close
    close(listener);

    // Jobs run in order: once a later one came back, the stage's result has been handed over.
    bool probed = false;
    startupWorker().Run<int>([] { return 0; }, [&](int) { probed = true; });
    ASSERT_TRUE(testutil::WaitFor([&] {
        driver_->Frame();
        return probed;
    }));
    EXPECT_FALSE(log_.Contains("error getting latest ztna client info"));
    EXPECT_FALSE(log_.Contains("loading in connections..."));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "connections.json"));
}

// The worker runs its jobs in order on a thread that exists only while there are jobs.
TEST_F(StartupStagesTest, TheWorkerRunsJobsInOrderAndHoldsNoThreadWhenIdle) {
    std::thread([] {}).join();  // a sanitizer starts a thread of its own with the first one
    const size_t idle = testutil::SettledThreadCount();
    std::vector<int> results;
    for (int job = 1; job <= 3; ++job) {
        startupWorker().Run<int>(
            [job] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return job;
            },
            [&](int result) { results.push_back(result); });
    }
    ASSERT_TRUE(testutil::WaitFor([&] {
        driver_->Frame();
        return results.size() == 3;
    }));
    EXPECT_EQ(results, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(testutil::WaitFor([&] { return testutil::ThreadCount() == idle; }));
}

// Without a thread to be had the job runs on the caller's thread: its result still arrives and
// the client goes on (a thrown exception would end it).
TEST_F(StartupStagesTest, WithoutAThreadTheWorkerRunsItsJobHereAndTheResultStillArrives) {
    if (!ZTNA_ADDRESS_SPACE_LIMITS_WORK) GTEST_SKIP() << "the sanitizers reserve address space beyond any limit";
    const int code = threadroom::WithRoomForThreads(0, [&] {
        int result = 0;
        startupWorker().Run<int>([] { return 7; }, [&](int value) { result = value; });
        for (int i = 0; i < 10 && result == 0; ++i) driver_->Frame();
        return result == 7 ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << "1: no result, 3: threw, >128: signal";
}

}  // namespace
}  // namespace ui
