/*
 * Writes connection lists to disk, loads them with NewList and saves them again, to check that
 * passwords are stored sealed and opened on read when the key fits. The fixture gives each test
 * its own directory, key file and log capture; a test writes its list file first, since SetUp
 * writes just the key. Values that cannot be opened must survive a save unchanged, and a clear
 * password that cannot be sealed must stop the save before the file changes.
 */
#include <gtest/gtest.h>

#include <string>

#include "connections/connection.h"
#include "support/testutil.h"
#include "util/xencrypt/encrypt.h"

namespace connections {
namespace {

// A list file and the user's key file in a sandbox.
class ListPasswords : public ::testing::Test {
protected:
    // Declared first because path and keyfile are built from it, and members are initialised in
    // declaration order.
    testutil::TempDir dir;
    std::string path = (dir / "connections.json").string();
    std::string keyfile = (dir / "key").string();
    std::string key = xencrypt::GenerateKey(32).value();
    testutil::LogCapture log;

    void SetUp() override { testutil::WriteFile(keyfile, key); }

    std::string sealedWith(const std::string& someKey, const std::string& secret) {
        return "sealed:v1:" + xencrypt::SealString(secret, someKey).value();
    }
};

TEST_F(ListPasswords, SavedSealedAndOpenedOnRead) {
    testutil::WriteFile(path, R"({"id":{"name":"n","rdp":{"username":"u","password":"rdp-secret"},)"
                              R"("bastion":{"password":"bastion-secret"}}})");
    auto list = NewList(path, keyfile, log.logger());
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_EQ(list->KeyFile, keyfile);
    // A clear password is still read, and sealed at the next save.
    EXPECT_EQ(list->Connections.at("id")->RDP.Password, "rdp-secret");
    ASSERT_TRUE(list->Save(path));
    auto text = testutil::ReadFile(path);
    // Both passwords contain the word secret and nothing else in the list does, so one search
    // covers the two fields.
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("rdp":{"username":"u","password":"sealed:v1:)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("bastion":{"password":"sealed:v1:)"), std::string::npos) << text;

    auto back = NewList(path, keyfile, log.logger());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Connections.at("id")->RDP.Password, "rdp-secret");
    EXPECT_EQ(back->Connections.at("id")->Bastion.Password, "bastion-secret");
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ListPasswords, UnopenableValuesAreKeptByteForByteAndLoggedWithoutSecret) {
    // The sealing key is dropped at once, so the key in keyfile cannot open this value.
    const std::string foreign = sealedWith(xencrypt::GenerateKey(32).value(), "foreign-secret");
    const std::string damaged = "sealed:v1:00zz";
    testutil::WriteFile(path, R"({"a":{"rdp":{"password":")" + foreign + R"("}},"b":{"bastion":{"password":")" +
                                  damaged + R"("}},"c":{"rdp":{"password":"clear-one"}}})");
    auto list = NewList(path, keyfile, log.logger());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Connections.at("a")->RDP.Password, foreign);
    EXPECT_EQ(list->Connections.at("b")->Bastion.Password, damaged);

    auto warnings = log.WithMessage("sealed password kept unopened");
    // One warning each for a and b; the clear password in c is accepted without one.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("\"field\":\"rdp.password\""), std::string::npos);
    EXPECT_NE(warnings[0].find("message authentication failed"), std::string::npos);
    for (const auto& line : log.Lines()) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        // The prefix sealed:v1: is 10 characters long, so this looks for the first 40 characters
        // of the sealed text itself.
        EXPECT_EQ(line.find(foreign.substr(10, 40)), std::string::npos) << line;
    }

    ASSERT_TRUE(list->Save(path));
    auto text = testutil::ReadFile(path);
    EXPECT_NE(text.find("\"password\":\"" + foreign + "\""), std::string::npos);
    EXPECT_NE(text.find("\"password\":\"" + damaged + "\""), std::string::npos);
    EXPECT_EQ(text.find("clear-one"), std::string::npos);
}

TEST_F(ListPasswords, MissingKeyFileKeepsSealedValues) {
    const std::string sealed = sealedWith(key, "s3cret");
    testutil::WriteFile(path, R"({"a":{"rdp":{"password":")" + sealed + R"("}}})");
    auto list = NewList(path, (dir / "nokey").string(), log.logger());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Connections.at("a")->RDP.Password, sealed);
    EXPECT_EQ(log.WithMessage("unable to read the key file; sealed passwords stay sealed").size(), 1u);
    // Nothing needs sealing, so the save works without the key and keeps the value.
    ASSERT_TRUE(list->Save(path));
    EXPECT_NE(testutil::ReadFile(path).find(sealed), std::string::npos);
}

TEST_F(ListPasswords, ListWithoutKeyReadsAsIsButNeverWritesClearText) {
    const std::string sealed = sealedWith(key, "s3cret");
    testutil::WriteFile(path, R"({"a":{"rdp":{"password":")" + sealed + R"("}}})");
    auto list = NewList(path);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Connections.at("a")->RDP.Password, sealed);
    ASSERT_TRUE(list->Save(path));
    // Taken after a successful save, so it holds the writer's own form and a later difference can
    // come only from the refused saves.
    const std::string before = testutil::ReadFile(path);

    // Unlike the sealed value, this one needs a key before it can be written.
    list->Connections.at("a")->Bastion.Password = "typed-in";
    auto refused = list->Save(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().message,
        "Unable to read connections into json format;error sealing password; no key file set for the destination list");
    EXPECT_EQ(testutil::ReadFile(path), before);

    // The key path is looked at when saving, so setting it after the load moves the error from a
    // missing setting to a failed open.
    list->KeyFile = (dir / "missing-key").string();
    refused = list->Save(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Unable to read connections into json format;error sealing password; open " +
                                           list->KeyFile + ": no such file or directory");
    EXPECT_EQ(testutil::ReadFile(path), before);
}

}  // namespace
}  // namespace connections
