// Text helpers shared by the whole program.
//
//   formatText(fmt, ...)  printf-style; at most 65,533 characters, a longer result gives ""
//                         (safe from any thread: every call has its own storage)
//   nowText()             local time "YYYY-MM-DD hh:mm:ss" (month to second two digits)
//   fileKey(text)         64-bit FNV-1a of the bytes folded to 32 bits (low half XOR high
//                         half); names cache files and identifies slice requests and views
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace NSUI {

constexpr size_t kFormatTextLimit = 65533;

std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string nowText();

inline uint64_t fnv1a64(std::string_view text) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

inline uint32_t fileKey(std::string_view text) {
    uint64_t h = fnv1a64(text);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

}  // namespace NSUI
