/*
 * Builds numbered demonstration destinations in memory and saves them to ./demo.json, without
 * reading the user's own list.
 */
#include <memory>
#include <string>

#include "commands/commands.h"
#include "connections/connection.h"

namespace commands {

util::Result<void> generateWithContext(int64_t connections) {
    connections::ConnectionList list;
    // A count of zero or less adds nothing, and the empty list is still saved.
    for (int64_t i = 0; i < connections; ++i) {
        auto connection = std::make_shared<connections::Connection>();
        connection->Name = "test" + std::to_string(i);
        connection->AppType = "tcp";
        connection->ZTNAUrl = "test" + std::to_string(i) + ".domain.com";
        connection->FindAvailableAddress = true;
        (void)list.AppendNew(connection);  // fresh names and URLs: no duplicate to refuse
    }
    auto saved = list.Save("./demo.json");
    if (!saved) return util::Wrap("error writing ./demo.json: ", saved.error());
    return {};
}

}  // namespace commands
