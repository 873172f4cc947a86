#include "ui/initialization.h"

#include <filesystem>

#include "toolkit/toolkit.h"
#include "ui/data/options.h"
#include "ui/main_window.h"
#include "ui/tunnel_supervision.h"
#include "util/xos/dir.h"

namespace ui {

namespace {

// The user's destination list; an empty one is written first when the file is missing.
std::shared_ptr<connections::ConnectionList> readList(const config::Config& config, const xlog::Logger& logger) {
    const std::string path =
        config.ConnectionList.empty() ? xos::JoinPath(config.GetDir(), "connections.json") : config.ConnectionList;
    const std::string keyfile = xos::JoinPath(xos::JoinPath(config.GetDir(), "encrypt"), "key");
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        connections::ConnectionList empty;
        empty.KeyFile = keyfile;
        if (auto saved = empty.Save(path); !saved)
            logger.Error("error creating connection list: " + saved.error().message);
    }
    auto list = connections::NewList(path, keyfile, logger);
    if (!list) {
        logger.Error("error reading connection list: " + list.error().message);
        auto unread = std::make_shared<connections::ConnectionList>();
        unread->Loaded = false;
        return unread;
    }
    return std::make_shared<connections::ConnectionList>(std::move(*list));
}

}  // namespace

// The full start-up stages (release check, tunnel program, group selection) come later; for
// now the list is read and the main view shown, on the user-interface thread.
void initializationScreen(const toolkit::WindowPtr& window, const toolkit::ContainerPtr& container,
                          const std::shared_ptr<config::Config>& config, const xlog::Logger& logger) {
    logger.Debug("start-up stages would begin here");
    auto list = readList(*config, logger);
    list->AddPresets(logger);
    auto log = std::make_shared<xlog::Logger>(logger);
    // The window's close handler keeps the reconnection until the client ends.
    auto tunnels = superviseTunnels(window, config, log);
    window->SetOnClosed([list, log, tunnels] {
        tunnels->CancelAll();
        onExit(*list, *log);
    });
    data::ApplicationOptions app{window, container, list, nullptr, config, log};
    container->SetObjects({mainWindow(app)});
    container->Refresh();
}

}  // namespace ui
