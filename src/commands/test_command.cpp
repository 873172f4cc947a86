// "test NAME-OR-URL": the connection test from the command line, beside a running client. The
// destination is looked up by name, then by URL, in the user's list, else taken from the host
// name itself; the test runs its own tunnel on a free local address and takes no instance lock.
#include "commands/test_command.h"

#include "commands/user_files.h"
#include "connections/tunnel.h"

namespace commands {
namespace {

connections::ConnectionPtr find(const connections::ConnectionList& list, const std::string& target) {
    connections::ConnectionPtr byUrl;
    for (const auto& id : list.SortConnections()) {
        const auto& connection = list.Connections.at(id);
        if (connection->Name == target) return connection;
        if (!byUrl && connection->ZTNAUrl == target) byUrl = connection;
    }
    return byUrl;
}

}  // namespace

util::Result<connections::ProbeResult> testWithContext(const std::string& appDir, const std::string& target,
                                                       const xlog::Logger& logger,
                                                       const connections::ProbeOptions& options) {
    auto settings = userSettings(appDir);
    if (!settings) return util::Wrap("error testing " + target + ": ", settings.error());
    auto list = userList(*settings, false);
    if (!list) return util::Wrap("error testing " + target + ": ", list.error());

    // A record of its own: the client's tunnel and manual address are left to the client.
    auto tested = std::make_shared<connections::Connection>();
    if (auto found = find(*list, target)) {
        tested->Name = found->Name;
        tested->AppType = found->AppType;
        tested->ZTNAUrl = found->ZTNAUrl;
        tested->SapGui = found->SapGui;
    } else {
        auto parsed = connections::ParseURL(target);
        if (target.empty() || !parsed.Usable) {
            return util::Fail("error testing " + target + ": no destination has this name or URL");
        }
        tested->AppType = parsed.Connection->AppType;
        tested->ZTNAUrl = target;
    }
    tested->FindAvailableAddress = true;

    const std::string binary = settings->Cloudflared ? settings->Cloudflared->Binary : std::string();
    return connections::TestConnection(tested, binary, logger, options);
}

}  // namespace commands
