// The bundle of long-lived objects every panel and dialog receives. It is copied freely;
// a copy refers to the same objects, which live until the process ends.
#pragma once

#include <memory>

#include "config/config.h"
#include "connections/connection.h"
#include "toolkit/container.h"
#include "toolkit/window.h"
#include "util/xlog/logger.h"

namespace ugs {
struct UrlGroupSelection;
}

namespace data {

struct ApplicationOptions {
    toolkit::WindowPtr MainWindow;                      // parent of every dialog
    toolkit::ContainerPtr MainWindowContainer;          // a view switch replaces its one child
    std::shared_ptr<connections::ConnectionList> List;  // the destination list
    std::shared_ptr<ugs::UrlGroupSelection> UGS;        // null when group selection is off
    std::shared_ptr<config::Config> Config;             // the settings
    std::shared_ptr<xlog::Logger> Log;                  // the application logger
};

}  // namespace data
