/*
 * Passes messages to one process-wide sink, printing errors to standard error first, so that an
 * error is seen even when no sink is installed.
 */
#include "toolkit/log.h"

#include <cstdio>
#include <ctime>

namespace toolkit {
namespace {

LogSink& sink() {
    static LogSink* value = new LogSink();  // outlives static destruction: threads may still log
    return *value;
}

}  // namespace

void SetLogSink(LogSink value) { sink() = std::move(value); }

void LogDebug(const std::string& message) {
    // An empty std::function tests false; calling it would throw, so the line is dropped instead.
    if (sink()) sink()(LogLevel::Debug, message);
}

void LogError(const std::string& message) {
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    std::fprintf(stderr, "%s toolkit error: %s\n", stamp, message.c_str());
    if (sink()) sink()(LogLevel::Error, message);
}

}  // namespace toolkit
