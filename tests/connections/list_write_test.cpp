/*
 * Fixes the exact bytes a connection list is saved as and how Save treats the file system. The
 * fixture's saved() writes a list into a fresh directory and returns the file's text, which tests
 * compare or load again with NewList. One test leaves out the disk and calls encodeConnections and
 * decodeConnections with its own sealing function. The rest look at file modes, symbolic links and
 * failures, after which the previous content must remain.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <tuple>

#include "connections/connection.h"
#include "connections/list_json.h"
#include "support/file_size_limit.h"
#include "support/testutil.h"

namespace connections {
namespace {

ConnectionPtr destination(std::string name, std::string url, std::string appType = "tcp") {
    auto c = std::make_shared<Connection>();
    c->Name = std::move(name);
    c->ZTNAUrl = std::move(url);
    c->AppType = std::move(appType);
    return c;
}

class ListSave : public ::testing::Test {
protected:
    testutil::TempDir dir;
    std::string path = (dir / "connections.json").string();

    // EXPECT is used because ASSERT needs a function returning void. After a failed save the text
    // returned is whatever the file holds.
    std::string saved(const ConnectionList& list) {
        auto ok = list.Save(path);
        EXPECT_TRUE(ok) << ok.error().message;
        return testutil::ReadFile(path);
    }
};

TEST_F(ListSave, MinimalDestinationIsOneCompactLine) {
    ConnectionList list;
    list.Connections["id"] = destination("", "", "");
    // ip, port, hidden, onstartup and tags are left out when empty or false, while
    // find_available_address is written even when false and the four nested objects even when
    // empty.
    EXPECT_EQ(saved(list),
              R"({"id":{"name":"","apptype":"","ztnaurl":"","find_available_address":false,"rdp":{},"ssh":{},)"
              R"("bastion":{},"sapgui":{}}})");
}

TEST_F(ListSave, EveryWrittenFieldInTableOrder) {
    ConnectionList list;
    auto c = destination("n", "u", "sapgui");
    c->IP = "127.0.0.9";  // runtime values are never written
    c->Port = "2000";
    // ManualIP and ManualPort are what the keys ip and port store, so the output must show these
    // and not the two values above.
    c->ManualIP = "127.0.0.1";
    c->ManualPort = "3210";
    c->FindAvailableAddress = true;
    c->Hidden = true;
    c->OnStartup = true;
    c->Tags = {"A/B", ""};
    c->RDP.Username = "ru";
    c->SSH.Username = "su";
    c->Bastion.Username = "bu";
    c->Bastion.Destinations = "bd";
    c->SapGui = {"10", "32", "p:CN=X"};
    c->ConnectionStatus = StatusConnected;
    list.Connections["id"] = c;
    EXPECT_EQ(saved(list),
              R"({"id":{"name":"n","apptype":"sapgui","ztnaurl":"u","ip":"127.0.0.1","port":"3210",)"
              R"("find_available_address":true,"hidden":true,"onstartup":true,"tags":["A/B",""],)"
              R"("rdp":{"username":"ru"},"ssh":{"username":"su"},"bastion":{"username":"bu","bastion":"bd"},)"
              R"("sapgui":{"systemid":"10","portprefix":"32","sncname":"p:CN=X"}}})");
}

TEST_F(ListSave, OrdersByIdentifierBytesAndLeavesOutPresetsAndGroupSelection) {
    ConnectionList list;
    list.Connections["b"] = destination("lower b", "1");
    list.Connections["B"] = destination("upper B", "2");
    list.Connections["a"] = destination("lower a", "3");
    auto preset = destination("preset", "4");
    preset->Temp = true;
    auto group = destination("group", "5");
    group->UGS = true;
    // Sorted by bytes, 0 and 1 would come before the letters; Temp and UGS keep them out of the
    // file.
    list.Connections["0"] = preset;
    list.Connections["1"] = group;
    auto text = saved(list);
    // Upper case comes first in byte order: B is 0x42, a is 0x61, b is 0x62.
    auto B = text.find("\"B\":"), a = text.find("\"a\":"), b = text.find("\"b\":");
    ASSERT_NE(B, std::string::npos);
    EXPECT_LT(B, a);
    EXPECT_LT(a, b);
    EXPECT_EQ(text.find("preset"), std::string::npos);
    EXPECT_EQ(text.find("group"), std::string::npos);

    // With nothing left to write the result is an empty object, which reads back as an empty list.
    ConnectionList onlyTemporary;
    onlyTemporary.Connections["0"] = preset;
    onlyTemporary.Connections["1"] = group;
    EXPECT_EQ(saved(onlyTemporary), "{}");
}

TEST_F(ListSave, EscapesAndKeepsTheFileReadable) {
    struct Case {
        std::string name;
        std::string written;  // the JSON string as stored
        std::string readBack;
    };
    // A hex escape takes in every hex digit after it, so the literal is split before b, which is
    // itself a hex digit. One replacement character stands for each invalid byte: ff gives one,
    // and the three bytes ed a0 80, an encoded surrogate, give three. Length 5 keeps the NUL
    // inside the last name.
    const Case cases[] = {
        {"<a&b>", R"("\u003ca\u0026b\u003e")", "<a&b>"},
        {"q\"b\\s/", R"("q\"b\\s/")", "q\"b\\s/"},
        {"l\nr\rt\t\x01\x1f", R"("l\nr\rt\t\u0001\u001f")", "l\nr\rt\t\x01\x1f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")", "\xe2\x80\xa8\xe2\x80\xa9"},
        // Invalid UTF-8 would make the whole file unreadable at the next start.
        {"a\xff"
         "b\xc3",
         R"("a\ufffdb\ufffd")",
         "a\xef\xbf\xbd"
         "b\xef\xbf\xbd"},
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {std::string("nul\0x", 5), R"("nul\u0000x")", std::string("nul\0x", 5)},
    };
    for (const auto& c : cases) {
        ConnectionList list;
        list.Connections["id"] = destination(c.name, "u");
        auto text = saved(list);
        // Another member follows name, so the closing quote and comma pin the whole string, not
        // just its start.
        EXPECT_NE(text.find("\"name\":" + c.written + ","), std::string::npos) << text;
        auto back = NewList(path);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(back->Connections.at("id")->Name, c.readBack);
    }
}

TEST_F(ListSave, RoundTripKeepsEveryStoredField) {
    ConnectionList list;
    auto c = destination("Name", "h-rdp.orvane.example", "rdp");
    c->ManualIP = "127.0.0.2";
    c->Tags = {"X", "A/B/C"};
    c->OnStartup = true;
    c->SSH.Username = "me";
    list.Connections["z"] = c;
    list.Connections["y"] = destination("Other", "o");
    auto first = saved(list);
    auto back = NewList(path);
    ASSERT_TRUE(back);
    // No password is set, so this save needs no key.
    ASSERT_TRUE(back->Save(path));
    EXPECT_EQ(testutil::ReadFile(path), first);
    EXPECT_EQ(back->Connections.at("z")->Tags, c->Tags);
}

// The stored members of a destination, for comparing two of them.
auto storedMembers(const Connection& c) {
    // std::tuple copies the members, so the result does not refer to c. A stored member missing
    // from this list would go unnoticed by the comparison, so a new one must be added here too.
    return std::tuple(c.Name, c.AppType.value, c.ZTNAUrl, c.ManualIP, c.ManualPort, c.FindAvailableAddress, c.Hidden,
                      c.OnStartup, c.Tags, c.RDP.Username, c.RDP.Password, c.SSH.Username, c.Bastion.Username,
                      c.Bastion.Password, c.Bastion.Destinations, c.SapGui.SystemID, c.SapGui.PortPrefix,
                      c.SapGui.SNCName);
}

TEST(ListFormat, EveryStoredMemberRoundTripsAndTheWritersFormIsKept) {
    // Every stored member set, each text to a value no other member holds.
    Connection c;
    c.Name = "n";
    c.AppType = "rdp";
    c.ZTNAUrl = "u";
    c.ManualIP = "127.0.0.3";
    c.ManualPort = "3389";
    c.FindAvailableAddress = true;
    c.Hidden = true;
    c.OnStartup = true;
    c.Tags = {"t1", "t2"};
    c.RDP = {"ru", "rp"};
    c.SSH.Username = "su";
    c.Bastion = {"bu", "bp", "bd"};
    c.SapGui = {"si", "pp", "sn"};
    const std::string file = R"({"id":{"name":"n","apptype":"rdp","ztnaurl":"u","ip":"127.0.0.3","port":"3389",)"
                             R"("find_available_address":true,"hidden":true,"onstartup":true,"tags":["t1","t2"],)"
                             R"("rdp":{"username":"ru","password":"sealed rp"},"ssh":{"username":"su"},)"
                             R"("bastion":{"username":"bu","password":"sealed bp","bastion":"bd"},)"
                             R"("sapgui":{"systemid":"si","portprefix":"pp","sncname":"sn"}}})";
    // Marks what passes through it, so the expected text shows that the two passwords are sealed
    // and no other member is.
    auto seal = [](const std::string& password) -> util::Result<std::string> { return "sealed " + password; };

    auto written = encodeConnections({{"id", &c}}, seal);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*written, file);

    auto read = decodeConnections(file);
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_EQ(read->size(), 1u);
    const Connection& back = *read->at("id");
    c.RDP.Password = "sealed rp";  // opened only when the list file is read with its key
    c.Bastion.Password = "sealed bp";
    EXPECT_EQ(storedMembers(back), storedMembers(c));

    // The values read are the sealed ones, so they are written as they are.
    auto keep = [](const std::string& password) -> util::Result<std::string> { return password; };
    auto again = encodeConnections({{"id", &back}}, keep);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, file);
}

// The umask is fixed first so that the result does not depend on the environment. 022 takes the
// write bit from group and others, and 0655 has neither, so the mode is not reduced.
TEST_F(ListSave, NewFileGetsMode0655AndAnExistingFileKeepsItsMode) {
    ::umask(022);
    ConnectionList list;
    saved(list);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0655u);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    saved(list);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ListSave, FailuresLeaveThePreviousFileAndNoTemporaryFiles) {
    testutil::WriteFile(path, "previous");
    ConnectionList notLoaded;
    notLoaded.Loaded = false;  // the file could not be read at start
    notLoaded.Connections["id"] = destination("n", "u");
    auto refused = notLoaded.Save(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "error viewing connections file; the file could not be read at start, so it is not overwritten");
    EXPECT_EQ(testutil::ReadFile(path), "previous");

    auto missingDir = (dir / "no" / "connections.json").string();
    // A list built in memory counts as loaded, so this gets past the refusal above and fails at
    // opening the file.
    auto failed = ConnectionList{}.Save(missingDir);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message,
              "error viewing connections file; open " + missingDir + ": no such file or directory");

    // One entry means that connections.json is alone: no temporary file was left and the missing
    // directory was not created.
    size_t files = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(ListSave, AFailureBeforeWritingIsAViewingErrorAnyOtherAWritingError) {
    testutil::WriteFile(dir / "afile", "previous");
    // The target is relative to the link's directory, so the link points to itself and cannot be
    // resolved.
    std::filesystem::create_symlink("loop", dir / "loop");
    ConnectionList list;
    // With 28 characters the name alone exceeds the limit of 16 set below, so the write to afile
    // cannot complete.
    list.Connections["id"] = destination("a name longer than the limit", "u");
    struct Case {
        std::string path;
        std::string message;
    };
    const std::string afile = (dir / "afile").string();
    const std::string loop = (dir / "loop").string();
    // The first path uses a regular file as a directory and the second is a link loop; both fail
    // before any writing. The third can be opened and fails at the size limit, which is why its
    // message differs.
    const Case cases[] = {
        {afile + "/x.json", "error viewing connections file; lstat " + afile + "/x.json: not a directory"},
        {loop, "error viewing connections file; open " + loop + ": too many levels of symbolic links"},
        {afile, "Unable to write to connections.json;write " + afile + ": file too large"},
    };
    for (const auto& c : cases) {
        util::Result<void> result;
        {
            testutil::FileSizeLimit limit(16);
            result = list.Save(c.path);
        }
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error().message, c.message);
    }
    EXPECT_EQ(testutil::ReadFile(dir / "afile"), "previous");
}

TEST_F(ListSave, FollowsASymlinkToTheListFile) {
    auto real = (dir / "real.json").string();
    testutil::WriteFile(real, "{}");
    std::filesystem::create_symlink(real, path);
    ConnectionList list;
    list.Connections["id"] = destination("n", "u");
    saved(list);
    // Putting a new file in place of path itself would have turned the link into a regular file
    // and left real.json with its old content.
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_NE(testutil::ReadFile(real).find("\"name\":\"n\""), std::string::npos);
}

}  // namespace
}  // namespace connections
