// Text helpers shared by the source files of dicomDB.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string>

namespace dicomDBText {

// "YYYYMMDD" as "YYYY.MM.DD"; anything else as stored.
inline std::string displayDate(const std::string& d) {
    if (d.size() != 8) return d;
    return d.substr(0, 4) + "." + d.substr(4, 2) + "." + d.substr(6, 2);
}

inline std::string field(const char* text, size_t size) {
    size_t n = 0;
    while (n < size && text[n]) ++n;
    return std::string(text, n);
}

inline int toInt(const std::string& s) { return static_cast<int>(std::strtol(s.c_str(), nullptr, 10)); }

}  // namespace dicomDBText

#define FIELD(rec, name) dicomDBText::field((rec).name, sizeof((rec).name))
