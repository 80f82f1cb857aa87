/*
 * Formats printf-style messages and writes each as one line on standard error. A message is
 * dropped when the atomic global level is above its own level, and a mutex keeps lines from
 * different threads from interleaving.
 */
#include "engine/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace engine {

namespace {
std::atomic<LogLevel> gLevel{LogLevel::Info};
std::mutex gLogMutex;

// Formatting happens before the lock is taken, so only the write itself is serialized. A message
// longer than 4095 characters is cut to fit the buffer.
void write(const char* prefix, const char* format, va_list args) {
    char buf[4096];
    std::vsnprintf(buf, sizeof buf, format, args);
    std::lock_guard<std::mutex> lock(gLogMutex);
    std::fprintf(stderr, "%s%s\n", prefix, buf);
}
}  // namespace

void setLogLevel(LogLevel level) { gLevel = level; }
LogLevel getLogLevel() { return gLevel; }

void log(const char* format, ...) {
    if (gLevel > LogLevel::Info) return;
    va_list args;
    va_start(args, format);
    write("", format, args);
    va_end(args);
}

void logError(const char* format, ...) {
    if (gLevel > LogLevel::Error) return;
    va_list args;
    va_start(args, format);
    write("error: ", format, args);
    va_end(args);
}

}  // namespace engine
