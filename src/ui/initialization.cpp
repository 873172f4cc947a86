#include "ui/initialization.h"

namespace ui {

// The start-up stages (release check, tunnel program, destination list, group selection)
// arrive with the initialization screen; until then the start-up screen stays.
void initializationScreen(const toolkit::WindowPtr&, const toolkit::ContainerPtr&,
                          const std::shared_ptr<config::Config>&, const xlog::Logger& logger) {
    logger.Debug("start-up stages would begin here");
}

}  // namespace ui
