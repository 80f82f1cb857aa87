// The engine's log: printf-style lines on standard error.
//
// log() writes one line. Command-line tools quieten it with setLogLevel(LogLevel::Error)
// so that only errors (logError) reach the terminal; so does the workstation unless it is
// started with -v.
#pragma once

namespace engine {

enum class LogLevel { Debug, Info, Error, Silent };

void setLogLevel(LogLevel level);
LogLevel getLogLevel();

void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace engine
