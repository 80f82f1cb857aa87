#include "imaging/data/isTypes.h"

#include "framework/NSNotificationCenter.h"

#include <cstdlib>

namespace isImageSDK {

int32_t modalityFromText(std::string_view t) {
    auto starts = [&](std::string_view p) { return t.substr(0, p.size()) == p; };
    if (starts("CT")) return kModalityCT;
    if (starts("PT")) return kModalityPT;
    if (starts("US")) return kModalityUS;
    if (starts("MR")) return kModalityMR;
    if (starts("DR") || starts("DX")) return kModalityDR;
    if (starts("NM")) return kModalityNM;
    if (starts("XA")) return kModalityXA;
    return kModalityOther;
}

std::uint8_t* allocatePixels(std::size_t bytes) {
    if (bytes > kMemoryLimit) return nullptr;
    return static_cast<std::uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
}

void freePixels(std::uint8_t* pixels) { std::free(pixels); }

void postMemoryNotEnough() { NSUI::NSNotificationCenter::getInstance()->post(nullptr, 2035, nullptr, nullptr, false); }

}  // namespace isImageSDK
