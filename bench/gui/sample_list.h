// The destination list the GUI benchmarks draw and search: shaped like a real one, tagged rdp
// destinations (50 sites, 7 teams) that find their own loopback address.
#pragma once

#include <memory>
#include <string>

#include "connections/connection.h"

namespace bench {

inline std::shared_ptr<connections::ConnectionList> SampleList(int count) {
    auto list = std::make_shared<connections::ConnectionList>();
    for (int i = 0; i < count; ++i) {
        auto c = std::make_shared<connections::Connection>();
        c->Name = "destination " + std::to_string(i);
        c->ZTNAUrl = "host" + std::to_string(i) + "-rdp.orvane.example";
        c->AppType = "rdp";
        c->FindAvailableAddress = true;
        c->Tags = {"site" + std::to_string(i % 50) + "/rdp", "team" + std::to_string(i % 7)};
        list->Connections["id-" + std::to_string(i)] = std::move(c);
    }
    return list;
}

}  // namespace bench
