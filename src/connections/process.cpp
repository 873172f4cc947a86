#include "connections/process.h"

namespace connections {

Process::~Process() {
    if (followers_.empty()) return;
    (void)child_.Kill();  // fails only for a tunnel that has ended already
    for (Follower& follower : followers_) {
        if (follower.stop) follower.stop();
    }
    for (Follower& follower : followers_) {
        if (follower.thread.get_id() == std::this_thread::get_id()) {
            follower.thread.detach();  // the watchdog, dropping the last handle as it returns
        } else {
            follower.thread.join();
        }
    }
}

void Process::Own(std::thread thread, std::function<void()> stop) {
    followers_.push_back({std::move(thread), std::move(stop)});
}

util::Result<std::shared_ptr<Process>> StartProcess(const std::string& program, const std::vector<std::string>& args,
                                                    int outputFd) {
    auto child = xcmd::Start(program, args, xcmd::Output{outputFd, outputFd}, xcmd::Supervision::EndsWithClient);
    if (!child) return std::unexpected(child.error());
    return std::make_shared<Process>(std::move(*child));
}

}  // namespace connections
