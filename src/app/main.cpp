#include "commands/commands.h"

namespace {

util::Result<void> startGui(const commands::GuiRequest&) {
    return util::Fail("the graphical client is not part of this build yet");
}

}  // namespace

int main(int argc, char** argv) { return commands::Main(argc, argv, startGui); }
