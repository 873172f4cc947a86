#include "commands/commands.h"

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
#ifdef ZTNA_WITH_GUI
    return commands::Main(argc, argv, ui::StartAppWithContext);
#else
    return commands::Main(argc, argv, startGui);
#endif
}
