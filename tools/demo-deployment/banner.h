// The demo destination behind the tunnel: a TCP service on 127.0.0.1 that greets every
// connection with one line and closes it, so that `nc 127.0.0.1 <tunnel port>` shows that the
// tunnel really forwards.
//
// Threads: Start spawns one accept thread; Stop (or the destructor) wakes it and joins it.
#pragma once

#include <string>
#include <thread>

#include "util/error.h"

namespace demo {

inline constexpr const char* kBannerText = "Orvane ZTNA demo destination: you reached it through the tunnel.\n";

class Banner {
public:
    Banner() = default;
    ~Banner();
    Banner(const Banner&) = delete;
    Banner& operator=(const Banner&) = delete;

    // Binds 127.0.0.1:<port> (0: any free port) and returns the port it listens on.
    util::Result<int> Start(int port);
    void Stop();

private:
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace demo
