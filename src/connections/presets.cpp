// The built-in destinations, added afresh (as Temp, never saved) at every start.
#include <cstdio>
#include <string>

#include "connections/filter.h"

namespace connections {
namespace {

// Tags are paths: the loops in presets() put a group name after this prefix, for example
// "/SAPGUI", while kJumpServers is used as it stands.
constexpr const char* kGlobalApps = "Orvane Global Applications";
constexpr const char* kJumpServers = "Orvane Cloud Jump Servers/RDP";

struct SapSystem {
    const char* name;
    const char* host;
    // Kept as text because it is joined to "32" to form the local port and is also the SystemID:
    // "10" gives port 3210. A one-digit entry would give a three-digit port.
    const char* number;
    const char* sncName;
};
const SapSystem kSapSystems[] = {
    {"SAP ERP Production", "erp-p10-sap.orvane.example", "10", "p:CN=ERP-P10, OU=SAP Systems, O=Orvane, C=DE"},
    {"SAP BW Production", "bw-p20-sap.orvane.example", "20", "p:CN=BW-P20, OU=SAP Systems, O=Orvane, C=DE"},
    {"SAP CRM Production", "crm-p30-sap.orvane.example", "30", "p:CN=CRM-P30, OU=SAP Systems, O=Orvane, C=DE"},
    {"SAP SCM Production", "scm-p40-sap.orvane.example", "40", "p:CN=SCM-P40, OU=SAP Systems, O=Orvane, C=DE"},
};

struct FixedService {
    const char* name;
    const char* host;
    const char* ip;
    const char* port;
};
const FixedService kAddIns[] = {
    {"Excel Business Add-in ERP", "erp-p10-xladdin-sap.orvane.example", "127.0.0.1", "8310"},
    {"Excel Business Add-in BW", "bw-p20-xladdin-sap.orvane.example", "127.0.0.1", "8320"},
    {"Excel Business Add-in CRM", "crm-p30-xladdin-sap.orvane.example", "127.0.0.1", "8330"},
};
// Both rows use port 12347, so they need different loopback addresses to be up at the same time.
// The add-ins above do the reverse: one address, three ports.
const FixedService kSaperion[] = {
    {"Saperion Development", "saperion-dev-sap.orvane.example", "127.0.0.2", "12347"},
    {"Saperion Production", "saperion-prd-sap.orvane.example", "127.0.0.1", "12347"},
};

struct JumpRegion {
    const char* code;
    const char* label;
    // Servers are numbered from 1 without gaps: 10 gives 01 to 10.
    int count;
};
const JumpRegion kJumpRegions[] = {
    {"eu-central", "EU Central", 12}, {"eu-west", "EU West", 10},          {"us-east", "US East", 10},
    {"us-west", "US West", 8},        {"ap-southeast", "AP Southeast", 8}, {"ap-northeast", "AP Northeast", 7},
    {"sa-east", "SA East", 6},
};

// Sets what the groups have in common; the caller adds the local address or the search for one.
// Each call makes a new Connection, so no two rows share one.
ConnectionPtr preset(std::string name, std::string host, const char* appType, std::string tag) {
    auto c = std::make_shared<Connection>();
    c->Name = std::move(name);
    c->ZTNAUrl = std::move(host);
    c->AppType = appType;
    c->Temp = true;
    c->Tags = {std::move(tag)};
    return c;
}

// Pads to two digits, so that 7 gives "07" and names sort by number; a larger number is not cut,
// 100 stays "100".
std::string twoDigits(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

}  // namespace

std::vector<ConnectionPtr> presets() {
    std::vector<ConnectionPtr> rows;
    // The tables give 4 + 3 + 2 + 61 = 70 rows. The number only spares reallocation; a longer
    // table still works.
    rows.reserve(70);
    for (const auto& s : kSapSystems) {
        auto c = preset(s.name, s.host, "sapgui", std::string(kGlobalApps) + "/SAPGUI");
        c->ManualIP = "127.0.0.1";
        c->ManualPort = std::string("32") + s.number;
        c->SapGui.SystemID = s.number;
        c->SapGui.SNCName = s.sncName;
        rows.push_back(std::move(c));
    }
    for (const auto& s : kAddIns) {
        auto c = preset(s.name, s.host, "tcp", std::string(kGlobalApps) + "/Excel Business Add-in");
        c->ManualIP = s.ip;
        c->ManualPort = s.port;
        rows.push_back(std::move(c));
    }
    for (const auto& s : kSaperion) {
        auto c = preset(s.name, s.host, "saperion", std::string(kGlobalApps) + "/Saperion");
        c->ManualIP = s.ip;
        c->ManualPort = s.port;
        rows.push_back(std::move(c));
    }
    for (const auto& region : kJumpRegions) {
        for (int i = 1; i <= region.count; ++i) {
            auto c = preset(std::string("Jump Server ") + region.label + " " + twoDigits(i),
                            std::string("jump-") + region.code + "-" + twoDigits(i) + "-rdp.orvane.example", "rdp",
                            kJumpServers);
            // Takes the place of ManualIP and ManualPort, which stay unset for these rows.
            c->FindAvailableAddress = true;
            rows.push_back(std::move(c));
        }
    }
    return rows;
}

void ConnectionList::AddPresets(const xlog::Logger& logger) {
    std::string names;
    for (auto& row : presets()) {
        // Every row's name is listed, also when adding it failed.
        if (!names.empty()) names.push_back(' ');
        names += "\n" + row->Name;
        // Copied first, because the row is moved into AppendNew and its pointer cannot be relied
        // on for the warning. A failure is logged and the loop goes on with the next row.
        std::string name = row->Name;
        if (auto added = AppendNew(std::move(row)); !added)
            logger.Warn("error adding preset: " + name, {xlog::Err(added.error())});
    }
    logger.Debug("added preset connections: [" + names + "]");
}

}  // namespace connections
