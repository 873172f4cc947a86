/*
 * Turns a spawned child into a shared handle, handing a failed start back to the caller unchanged.
 */
#include "connections/process.h"

namespace connections {

util::Result<std::shared_ptr<Process>> StartProcess(const std::string& program, const std::vector<std::string>& args,
                                                    int outputFd) {
    auto child = xcmd::Start(program, args, xcmd::Output{outputFd, outputFd}, xcmd::Supervision::EndsWithClient);
    if (!child) return std::unexpected(child.error());
    // From here the last handle's destructor kills the child.
    return std::make_shared<Process>(std::move(*child));
}

}  // namespace connections
