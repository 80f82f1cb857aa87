/*
 * Supplies three independent pieces of windowing policy: the preset list for a modality, the
 * default colour table of a series, and the window reached after a mouse drag. The functions share
 * no state and each depends only on its arguments.
 */
#include "imaging/display/isWindowPresets.h"

#include "imaging/data/isTypes.h"
#include "imaging/display/isColorTable.h"

#include <algorithm>
#include <cmath>

namespace isImageSDK {

std::vector<isWindowPreset> buildWindowPresets(int32_t modality) {
    if (modality == kModalityCT)
        return {{"Abdomen", 400, 60}, {"Angio", 600, 300}, {"Bone", 1500, 300},
                {"Brain", 80, 40},    {"Chest", 400, 40},  {"Lung", 1500, -400}};
    if (modality == kModalityPT)
        return {{"10K", 10000, 5000},   {"20K", 20000, 10000},   {"40K", 40000, 20000},
                {"80K", 80000, 40000},  {"160K", 160000, 80000}, {"320K", 320000, 160000}};
    return {{"20/40", 40, 20},       {"40/80", 80, 40},         {"80/160", 160, 80},
            {"160/320", 320, 160},   {"320/640", 640, 320},     {"640/1280", 1280, 640},
            {"1280/2560", 2560, 1280}, {"2560/5120", 5120, 2560}};
}

const char* defaultColorTable(int32_t modality, bool inverted) {
    return (modality == kModalityPT || modality == kModalityNM || inverted) ? kClutBwInverse : kClutNone;
}

void dragWindow(int32_t pixelType, int32_t modality, float width, float level, float dx, float dy, float& outWidth,
                float& outLevel) {
    float f = 1.0f;
    if (pixelType == kPixelS16 || pixelType == kPixelU16) f = 10.0f;
    else if (pixelType == kPixelF32) f = 200.0f;
    // Width and level are truncated toward zero before the step. For a 16-bit type (f = 10), width
    // 400.7, level 40.2, dx 2 and dy -1 give width 420 and level 30.
    const float W0 = std::trunc(width), L0 = std::trunc(level);
    if (modality == kModalityPT && L0 - 0.5f * W0 <= 1.0f) {
        outLevel = std::max(L0 + dy * f, 2.0f);
        outWidth = 2.0f * outLevel;
    } else {
        outWidth = std::max(W0 + dx * f, 2.0f);
        outLevel = L0 + dy * f;
    }
}

}  // namespace isImageSDK
