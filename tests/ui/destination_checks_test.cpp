// What the create and edit dialog lets through: a table per field of what a user types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/destination_checks.h"

namespace ui {
namespace {

struct Case {
    std::string typed;
    bool accepted;
};

// A check answers with the message for the user, empty when the value is fine, so an empty answer
// is what acceptance means. EXPECT lets the loop go on, and one run reports every wrong row.
void expectAll(const std::vector<Case>& cases, std::string (*check)(const std::string&)) {
    for (const auto& c : cases) {
        const std::string said = check(c.typed);
        EXPECT_EQ(said.empty(), c.accepted) << "\"" << c.typed << "\": " << said;
    }
}

TEST(DestinationChecksTest, HostNames) {
    // The rows of 63 and 64 letters sit on either side of the longest label DNS allows. The last
    // row holds the UTF-8 bytes of an accented letter: only ASCII names pass.
    expectAll({{"rdp.orvane.example", true},
               {"ledger-rdp.orvane.example", true},
               {"LAB-RDP.orvane.example", true},
               {"localhost", true},
               {"host.example.", true},  // fully qualified
               {"a1.b2", true},
               {std::string(63, 'a') + ".example", true},
               {"", false},
               {"not a url at all", false},
               {"http://rdp.orvane.example", false},
               {"rdp.orvane.example:3389", false},
               {"rdp.orvane.example/path", false},
               {"-rdp.example", false},
               {"rdp-.example", false},
               {"a..b", false},
               {".example", false},
               {"under_score.example", false},
               {std::string(64, 'a') + ".example", false},
               {std::string(300, 'a'), false},
               {"r\xc3\xa9seau.example", false}},
              CheckHostName);
}

TEST(DestinationChecksTest, AddressesPortsAndSystemNumbers) {
    // The row with a trailing space shows that the check does not trim what was typed.
    expectAll({{"127.0.0.1", true},
               {"127.0.0.2", true},
               {"0.0.0.0", true},
               {"999.1.1.1", false},
               {"127.0.0", false},
               {"127.0.0.1 ", false},
               {"::1", false},
               {"", false}},
              CheckIPv4);
    // Both ends of the range are tried from either side: 1 and 65535 pass, 0 and 65536 do not. The
    // last row would be 2000 by value, yet its long run of zeros is refused.
    expectAll({{"1", true},
               {"2000", true},
               {"65535", true},
               {"0", false},
               {"65536", false},
               {"abc-99999", false},
               {"-1", false},
               {"", false},
               {"0000000000002000", false}},
              CheckPort);
    // Exactly two digits, so a leading zero has to be typed.
    expectAll({{"00", true}, {"99", true}, {"0", false}, {"100", false}, {"ab", false}, {"", false}},
              CheckSystemNumber);

    // The two parts are joined as text, not added: "32" and "00" make port 3200.
    EXPECT_EQ(CheckPortPrefix("32", "00"), "");
    EXPECT_NE(CheckPortPrefix("3x", "00"), "");
    EXPECT_NE(CheckPortPrefix("999", "99"), "");  // 99999 is no port
    EXPECT_EQ(CheckPortPrefix("32", "x"), "");    // the system number's own message says it
}

}  // namespace
}  // namespace ui
