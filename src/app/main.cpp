#include "commands/commands.h"
#include "util/xcmd/termination.h"

#ifdef ZTNA_WITH_GUI
#include "ui/app.h"
#else
namespace {

util::Result<void> startGui(const commands::GuiRequest&) {
    return util::Fail("the graphical client is not part of this build");
}

}  // namespace
#endif

int main(int argc, char** argv) {
    // Before any thread starts, so that every thread has the termination signals blocked and
    // only the watcher takes them. Without the watcher the signals keep their default action,
    // and the tunnels still end with the process (their parent-death signal).
    (void)xcmd::WatchTermination();
#ifdef ZTNA_WITH_GUI
    return commands::Main(argc, argv, ui::StartAppWithContext);
#else
    return commands::Main(argc, argv, startGui);
#endif
}
