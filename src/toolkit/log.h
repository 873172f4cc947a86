// The toolkit's own log. Errors always go to standard error (one dated line); debug lines go
// to the sink the application installs (dropped until then). Safe from any thread once the
// sink is set, which the application does before it starts any other thread.
#pragma once

#include <functional>
#include <string>

namespace toolkit {

enum class LogLevel { Debug, Error };

using LogSink = std::function<void(LogLevel level, const std::string& message)>;

// Receives debug and error lines in addition to the standard error output of errors.
void SetLogSink(LogSink sink);

void LogDebug(const std::string& message);
void LogError(const std::string& message);

}  // namespace toolkit
