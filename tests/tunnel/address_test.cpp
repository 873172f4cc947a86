// Local address choice and deriving destinations from host names.
#include <gtest/gtest.h>

#include "connections/tunnel.h"
#include "tunnel/tunnel_fixture.h"

using namespace connections;
using namespace tunneltest;

// Checks how a tunnel's local address is probed and chosen, and how a host name becomes a
// connection. Probing is tried on a bound listener, on a closed port and on input that is no
// numeric address or port, which must answer false rather than fail. ParseURL runs over a table of
// hosts, each row giving the expected usability and application.
TEST(PortProbe, TellsAListenerFromAClosedPortAndRejectsWhatIsNoAddress) {
    auto listener = Listener::Bind("127.0.0.1", 0);
    EXPECT_TRUE(PortInUse("127.0.0.1", std::to_string(listener->port)));
    int closed = FreePort();
    EXPECT_FALSE(PortInUse("127.0.0.1", std::to_string(closed)));
    EXPECT_FALSE(PortInUse("127.0.0.1", "not-a-port"));
    EXPECT_FALSE(PortInUse("127.0.0.1", "70000"));
    EXPECT_FALSE(PortInUse("localhost", std::to_string(listener->port)));
}

TEST(FindOpenPortSAP, APortThatIsNoNumberIsNotProbed) {
    // The two parts are joined as text, "3x" and "00" to "3x00", and returned unprobed with the
    // loopback address; two empty parts give an empty port.
    EXPECT_EQ(FindOpenPortSAP("3x", "00").IP, "127.0.0.1");
    EXPECT_EQ(FindOpenPortSAP("3x", "00").Port, "3x00");
    EXPECT_EQ(FindOpenPortSAP("", "").Port, "");
}

struct UrlCase {
    std::string host;
    bool usable;
    std::string app;
};
// Printed by its name in test listings, not as a dump of its bytes.
void PrintTo(const UrlCase& c, std::ostream* out) { *out << c.host; }

class ParseURLCases : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ParseURLCases, DerivesTheApplicationFromTheMarkers) {
    const UrlCase& c = GetParam();
    auto parsed = ParseURL(c.host);
    ASSERT_NE(parsed.Connection, nullptr);
    EXPECT_EQ(parsed.Usable, c.usable);
    // An unusable host still yields a connection object, but one left blank, so callers must look
    // at Usable and not at the pointer.
    if (!c.usable) {
        EXPECT_EQ(parsed.Connection->ZTNAUrl, "");
        EXPECT_EQ(parsed.Connection->AppType.String(), "");
        EXPECT_FALSE(parsed.Connection->FindAvailableAddress);
        return;
    }
    EXPECT_EQ(parsed.Connection->AppType.String(), c.app);
    EXPECT_EQ(parsed.Connection->ZTNAUrl, c.host);  // letter case kept
    EXPECT_TRUE(parsed.Connection->FindAvailableAddress);
    EXPECT_EQ(parsed.Connection->Name, "");
    EXPECT_EQ(parsed.Connection->GetStatus(), StatusStopped);
}

// Markers match in any letter case and need their leading dash: "sap.orvane.test" has none and
// falls back to tcp. With several markers, sap wins over http and ssh over rdp; http alone makes
// the host unusable.
INSTANTIATE_TEST_SUITE_P(
    Hosts, ParseURLCases,
    ::testing::Values(UrlCase{"erp-sap.orvane.test", true, "sapgui"},
                      UrlCase{"dms-saperion.orvane.test", true, "sapgui"},  // "-sap" matches first
                      UrlCase{"jump-SSH-01.orvane.test", true, "ssh"}, UrlCase{"desk-Rdp.orvane.test", true, "rdp"},
                      UrlCase{"box-ssh-rdp.orvane.test", true, "ssh"},
                      UrlCase{"app-sap-http.orvane.test", true, "sapgui"}, UrlCase{"wiki-http.orvane.test", false, ""},
                      UrlCase{"wiki-httpserver.orvane.test", false, ""}, UrlCase{"WIKI-HTTPS.orvane.test", false, ""},
                      UrlCase{"db-tcp.orvane.test", true, "tcp"}, UrlCase{"plain.orvane.test", true, "tcp"},
                      UrlCase{"sap.orvane.test", true, "tcp"}));
