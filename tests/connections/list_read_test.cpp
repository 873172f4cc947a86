/*
 * Checks how a connection list is read, first from text through newlist and then from disk through
 * NewList, which adds checks on the file itself. The text tests cover defaults, field mapping,
 * names in mixed case, repeated members and error messages. The disk tests show which kinds and
 * sizes of file are refused, and that a failed read yields an error instead of a partial list.
 * Each test builds its own input, so none depends on another.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "connections/connection.h"
#include "connections/list_json.h"
#include "support/testutil.h"

namespace connections {
namespace {

TEST(ListRead, DocumentsThatGiveAnEmptyList) {
    // Empty text and null count as an empty list, but a single space does not:
    // SyntaxErrorsCarryTheParsersMessage expects a parse error for it.
    for (std::string content : {"", "{}", "null", " \n{ }\n"}) {
        auto list = newlist(content);
        ASSERT_TRUE(list) << content << ": " << list.error().message;
        EXPECT_TRUE(list->Connections.empty()) << content;
        EXPECT_EQ(list->Version, "1.0.0");
    }
}

TEST(ListRead, FillsEveryStoredFieldAndNothingElse) {
    // The keys ugs, temp, status and extra have no stored field behind them. They are skipped,
    // nested values included, so a list with unknown members still loads.
    auto list = newlist(
        R"({"id-1":{"name":"Box \u003c1\u003e","apptype":"sapgui","ztnaurl":"erp-sap.orvane.example","ip":"127.0.0.5",)"
        R"("port":"3210","find_available_address":true,"hidden":true,"onstartup":true,"tags":["A/B","",null],)"
        R"("rdp":{"username":"ru","password":"rp"},"ssh":{"username":"su"},)"
        R"("bastion":{"username":"bu","password":"bp","bastion":"bd"},)"
        R"("sapgui":{"systemid":"10","portprefix":"32","sncname":"p:CN=X"},)"
        R"("ugs":true,"temp":true,"IP":"127.0.0.6","status":2,"extra":{"deep":[[{"x":null}],1.5,"s",false]}}})");
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->Connections.size(), 1u);
    const Connection& c = *list->Connections.at("id-1");
    EXPECT_EQ(c.Name, "Box <1>");
    EXPECT_EQ(c.AppType.value, "sapgui");
    EXPECT_EQ(c.ZTNAUrl, "erp-sap.orvane.example");
    // "IP" differs from "ip" only in case, so it is the manual address, read last.
    EXPECT_EQ(c.ManualIP, "127.0.0.6");
    EXPECT_EQ(c.ManualPort, "3210");
    EXPECT_TRUE(c.FindAvailableAddress);
    EXPECT_TRUE(c.Hidden);
    EXPECT_TRUE(c.OnStartup);
    // A null element becomes an empty string rather than being dropped, so three elements in the
    // file give three tags.
    EXPECT_EQ(c.Tags, (std::vector<std::string>{"A/B", "", ""}));
    EXPECT_EQ(c.RDP.Username, "ru");
    EXPECT_EQ(c.RDP.Password, "rp");
    EXPECT_EQ(c.SSH.Username, "su");
    EXPECT_EQ(c.Bastion.Username, "bu");
    EXPECT_EQ(c.Bastion.Password, "bp");
    EXPECT_EQ(c.Bastion.Destinations, "bd");
    EXPECT_EQ(c.SapGui.SystemID, "10");
    EXPECT_EQ(c.SapGui.PortPrefix, "32");
    EXPECT_EQ(c.SapGui.SNCName, "p:CN=X");
    // Fields without a key cannot come from the file.
    EXPECT_TRUE(c.IP.empty());
    EXPECT_TRUE(c.Port.empty());
    EXPECT_FALSE(c.UGS);
    EXPECT_FALSE(c.Temp);
    // The file says status 2, yet a loaded destination starts as stopped.
    EXPECT_EQ(c.GetStatus(), StatusStopped);
    ASSERT_TRUE(c.TerminalLogs);
    EXPECT_TRUE(c.TerminalLogs->Text().empty());
}

TEST(ListRead, MemberNamesMatchIgnoringCaseAndMissingOnesStayEmpty) {
    auto list = newlist(R"({"a":{"Name":"N","APPTYPE":"rdp","ZtnaUrl":"u","Find_Available_Address":true,)"
                        R"("RDP":{"UserName":"x"},"SapGui":{"SNCNAME":"s"}},"b":{}})");
    ASSERT_TRUE(list) << list.error().message;
    const Connection& a = *list->Connections.at("a");
    EXPECT_EQ(a.Name, "N");
    EXPECT_EQ(a.AppType.value, "rdp");
    EXPECT_EQ(a.ZTNAUrl, "u");
    EXPECT_TRUE(a.FindAvailableAddress);
    EXPECT_EQ(a.RDP.Username, "x");
    EXPECT_EQ(a.SapGui.SNCName, "s");
    const Connection& b = *list->Connections.at("b");
    EXPECT_TRUE(b.Name.empty() && b.AppType.value.empty() && b.Tags.empty());
    EXPECT_FALSE(b.FindAvailableAddress);
}

TEST(ListRead, RepeatedMembersAndNullValues) {
    auto list = newlist(R"({"a":{"name":"first","tags":["x","y"]},"a":{"name":"second","tags":["z"],"tags":["w"],)"
                        R"("ssh":null,"port":null,"rdp":{"username":"u"},"rdp":{"password":"p"}}})");
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->Connections.size(), 1u);
    const Connection& a = *list->Connections.at("a");
    // A repeated identifier replaces the whole destination; a repeated member its value.
    EXPECT_EQ(a.Name, "second");
    EXPECT_EQ(a.Tags, std::vector<std::string>{"w"});
    // A repeated object member is merged, not replaced: the second rdp sets just the password, and
    // the username from the first one stays.
    EXPECT_EQ(a.RDP.Username, "u");
    EXPECT_EQ(a.RDP.Password, "p");
    // Null leaves a text member empty and is no type error, unlike the number given for name in
    // the next test.
    EXPECT_TRUE(a.ManualPort.empty());
}

TEST(ListRead, DecodingFailuresReturnNoList) {
    struct Case {
        std::string content;
        std::string error;
    };
    // 100000 open brackets, none of them closed. A reader that recursed once per level could run
    // out of stack, and the expected errors must come before the end of the text is reached.
    const std::string deep(100000, '[');
    std::string deepObjects;
    for (int i = 0; i < 100000; ++i) deepObjects += "{\"k\":";
    // The place of the deep text decides the error. At the top level the first bracket already has
    // the wrong type, so depth plays no part; under an unknown key there is no type to check, and
    // the limit of 512 levels stops the reader. The second case shows that one bad destination
    // fails the whole list, although a was fine.
    const Case cases[] = {
        {R"({"a":{"name":5}})", "cannot unmarshal number into field \"name\" of type string"},
        {R"({"a":{"name":"ok"},"b":[]})", "cannot unmarshal array into destination of type object"},
        {R"({"a":null})", "cannot unmarshal null into destination of type object"},
        {R"({"a":"x"})", "cannot unmarshal string into destination of type object"},
        {R"([])", "cannot unmarshal array into the destination list of type object"},
        {R"("text")", "cannot unmarshal string into the destination list of type object"},
        {R"(1)", "cannot unmarshal number into the destination list of type object"},
        {R"({"a":{"hidden":"true"}})", "cannot unmarshal string into field \"hidden\" of type bool"},
        {R"({"a":{"find_available_address":1}})",
         "cannot unmarshal number into field \"find_available_address\" of type bool"},
        {R"({"a":{"tags":"A/B"}})", "cannot unmarshal string into field \"tags\" of type array of strings"},
        {R"({"a":{"tags":[1]}})", "cannot unmarshal number into field \"tags\" element of type string"},
        {R"({"a":{"tags":[["x"]]}})", "cannot unmarshal array into field \"tags\" element of type string"},
        {R"({"a":{"rdp":"user"}})", "cannot unmarshal string into field \"rdp\" of type object"},
        {R"({"a":{"rdp":[]}})", "cannot unmarshal array into field \"rdp\" of type object"},
        {R"({"a":{"name":{}}})", "cannot unmarshal object into field \"name\" of type string"},
        {R"({"a":{"sapgui":{"systemid":10}}})",
         "cannot unmarshal number into field \"sapgui.systemid\" of type string"},
        {R"({"a":{"bastion":{"bastion":{"x":1}}}})",
         "cannot unmarshal object into field \"bastion.bastion\" of type string"},
        {deep, "cannot unmarshal array into the destination list of type object"},
        {R"({"a":{"x":)" + deepObjects, "nesting deeper than 512 levels"},
        {R"({"a":{"unknown":)" + deep, "nesting deeper than 512 levels"},
    };
    for (const auto& c : cases) {
        auto list = newlist(c.content);
        ASSERT_FALSE(list) << c.content.substr(0, 60);
        EXPECT_EQ(list.error().message, "Unable to unmarshal json; " + c.error) << c.content.substr(0, 60);
    }
}

TEST(ListRead, SyntaxErrorsCarryTheParsersMessage) {
    // In order: an unclosed object, text after the document, a byte that is not UTF-8, a raw tab
    // inside a string, blank text, a trailing comma and a cut-off literal.
    const std::string cases[] = {
        "{", "{} x", "{\"a\":{\"name\":\"\xff\"}}", "{\"a\":{\"name\":\"tab\there\"}}", " ", "{\"a\":{},}", "nul",
    };
    for (const auto& content : cases) {
        auto list = newlist(content);
        ASSERT_FALSE(list) << content;
        EXPECT_TRUE(list.error().message.starts_with("Unable to unmarshal json; parse error at line "))
            << list.error().message;
    }
}

TEST(NewList, ReadsTheFileAndReportsMissingOrUnreadableOnes) {
    testutil::TempDir dir;
    auto path = (dir / "connections.json").string();
    auto missing = NewList(path);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "error viewing connections file; stat " + path + ": no such file or directory");

    // An existing file of zero length is a valid empty list and counts as loaded, unlike the
    // missing file above.
    testutil::WriteFile(path, "");
    auto empty = NewList(path);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->Connections.empty());
    EXPECT_TRUE(empty->Loaded);

    auto unreadable = NewList(dir.str());  // a directory has a status but no content to read
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().message.starts_with("Unable to read in connections.json; "))
        << unreadable.error().message;

    testutil::WriteFile(path, R"({"x":{"name":"n"}})");
    auto one = NewList(path);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->Connections.at("x")->Name, "n");
}

TEST(NewList, OnlyARegularFileOfAtMost64MebibytesIsRead) {
    namespace fs = std::filesystem;
    testutil::TempDir dir;
    const auto file = dir / "connections.json";
    const std::string path = file.string();
    const std::string notRegular = "Unable to read in connections.json; read " + path + ": not a regular file";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string error;  // empty: read succeeds
    } cases[] = {
        {"fifo", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, notRegular},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, notRegular},
        {"directory", [&] { fs::create_directory(file); },
         "Unable to read in connections.json; read " + path + ": is a directory"},
        {"sparse, one byte over",
         [&] {
             testutil::WriteFile(file, "");
             // Grows the file to 67108865 bytes without writing them, one more than 64 MiB.
             fs::resize_file(file, (64 << 20) + 1);
         },
         "Unable to read in connections.json; read " + path + ": file too large (limit 64 MiB)"},
        {"link to a list file",
         [&] {
             testutil::WriteFile(dir / "real.json", R"({"x":{"name":"n"}})");
             // The target is relative, so it is resolved from the link's own directory.
             fs::create_symlink("real.json", file);
         },
         ""},
    };
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Clears what the previous case left; a link is removed itself, not its target, and a
        // missing path is no error.
        fs::remove_all(file);
        tc.make();
        const auto typeBefore = fs::symlink_status(file).type();
        util::Result<ConnectionList> list;
        // Opening a FIFO for reading normally blocks until a writer opens it, so it matters here
        // that the read returns at all.
        EXPECT_TRUE(testutil::FinishesWithoutAWriter(file, [&] { list = NewList(path); }));
        // Success and failure are both turned into text, so one comparison covers both.
        EXPECT_EQ(list ? "a list of " + std::to_string(list->Connections.size()) : list.error().message,
                  tc.error.empty() ? "a list of 1" : tc.error);
        // symlink_status does not follow links, so this also notices a link replaced by a regular
        // file.
        EXPECT_EQ(fs::symlink_status(file).type(), typeBefore);
    }
}

TEST(NewList, NulByteMakesTheFileUnreadableAndItStaysAsItIs) {
    using namespace std::string_literals;
    testutil::TempDir dir;
    const auto path = (dir / "connections.json").string();
    struct Case {
        std::string content;
        std::string where;  // of the NUL byte
    } cases[] = {
        {"\0{\"a\":{}}"s, "line 1, column 1"},           {"{\"a\":{\"name\":\"x\0y\"}}"s, "line 1, column 16"},
        {"{\"a\":{}\0,\"b\":{}}"s, "line 1, column 8"},  {"{\"a\":{}}\0"s, "line 1, column 9"},
        {"{\"a\":{}}\0{\"b\":{}}"s, "line 1, column 9"}, {"{\n \"a\": {}\n}\n\0garbage"s, "line 4, column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.content));
        testutil::WriteFile(path, c.content);
        auto list = NewList(path);
        EXPECT_FALSE(list);
        if (!list) {
            EXPECT_EQ(list.error().message,
                      "Unable to unmarshal json; parse error at " + c.where + ": unexpected NUL byte");
        }
        EXPECT_EQ(testutil::ReadFile(path), c.content);
    }
}

}  // namespace
}  // namespace connections
