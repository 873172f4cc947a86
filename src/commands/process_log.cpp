/*
 * Formats one message with a local-time stamp, adding a line break only when the text does not
 * already end in one.
 */
#include <ctime>

#include "commands/commands.h"

namespace commands {

std::string ProcessLogLine(std::chrono::system_clock::time_point time, const std::string& text) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S", &local);
    std::string line = stamp;
    line += ' ';
    line += text;
    if (line.empty() || line.back() != '\n') line += '\n';
    return line;
}

}  // namespace commands
