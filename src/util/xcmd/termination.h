// SIGTERM, SIGINT and SIGHUP as an orderly exit. WatchTermination blocks the three signals in
// the calling thread, so every thread started from it afterwards has them blocked too, and
// starts the watcher thread, which takes them with sigwait. The watcher lives until the
// process ends (nothing ends it; its state is never destroyed, so an exit under way cannot
// pull it away).
//
// The first signal runs the handler set with OnTermination, once, on the watcher thread; it
// should start the exit and return. With no handler set, and for any later signal, the
// supervised children are killed and the process ends at once by that signal.
//
// Here, next to the supervised children, because ending them is the one duty of an exit that
// cannot wait for the rest of the client.
#pragma once

#include <functional>

#include "util/error.h"

namespace xcmd {

// Call from main() before any thread starts. Calling it again does nothing.
util::Result<void> WatchTermination();

// What the first signal does (`handler(signal)`); an empty handler brings back ending at once.
void OnTermination(std::function<void(int signal)> handler);

}  // namespace xcmd
