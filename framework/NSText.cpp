/*
 * Formats printf-style text, sizing the output in one or two passes, and stamps the local time.
 */
#include "framework/NSText.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace NSUI {

std::string formatText(const char* format, ...) {
    char small[1024];
    va_list args;
    va_start(args, format);
    // The first vsnprintf consumes args, so a copy is kept for the second pass.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string out;
    if (n < 0 || static_cast<size_t>(n) > kFormatTextLimit) {
        va_end(copy);
        return out;
    }
    // n counts characters without the terminator, so 1024 or more means small was truncated; the
    // string is then sized n and refilled, its terminator slot included.
    if (static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else {
        out.resize(static_cast<size_t>(n));
        std::vsnprintf(out.data(), out.size() + 1, format, copy);
    }
    va_end(copy);
    return out;
}

std::string nowText() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

}  // namespace NSUI
