// Window presets by modality, the default window and colour table of a series, and the
// mouse-drag window rule.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace isImageSDK {

struct isWindowPreset {
    std::string name;
    float width = 0;
    float level = 0;
};

// CT: the named anatomical set; PT: the thousands set; any other modality: the fractions
// set (labels read level/width).
std::vector<isWindowPreset> buildWindowPresets(int32_t modality);

// "bwInverse.plist" for PT, NM or a MONOCHROME1 series; "noClut.plist" otherwise.
const char* defaultColorTable(int32_t modality, bool inverted);

// The window after a mouse drag of (dx, dy): width follows dx and level dy, both scaled by
// the pixel type (x10 for 16-bit, x200 for float). PT windows whose lower bound is at or
// below 1 keep it at 0 (width = 2 x level). Width never goes below 2.
void dragWindow(int32_t pixelType, int32_t modality, float width, float level, float dx, float dy, float& outWidth,
                float& outLevel);

}  // namespace isImageSDK
