#include "imaging/vr/vrSpaceLeapingFloat.h"

#include "imaging/data/isTypes.h"

#include <algorithm>
#include <cmath>

namespace isImageSDK {

void vrSpaceLeapingFloat::setVolume(const vrVolumeInfo& v) {
    const int64_t blocks = layoutBlocks(v);
    blockMax.assign(static_cast<size_t>(blocks), kEmptyBlock);
    reachMax.assign(static_cast<size_t>(blocks), kEmptyBlock);
}

void vrSpaceLeapingFloat::build() {
    if (built || !volume.voxels || blockMax.empty() || volume.pixelType != kPixelF32) return;
    fillMaxima<float>(blockMax.data(), reachMax.data(), kEmptyBlock);
    built = true;
    recomputeBox();
}

void vrSpaceLeapingFloat::setThresholdFloat(float t) {
    if (!std::isfinite(t) || t == floatThreshold) return;
    floatThreshold = t;
    threshold = static_cast<int16_t>(std::clamp(std::trunc(t), -32768.0f, 32767.0f));
    recomputeBox();
}

bool vrSpaceLeapingFloat::isEmptyAt(engine::Vec3 p) const {
    const int bx = static_cast<int>((p.x + 0.5f) * 0.25f), by = static_cast<int>((p.y + 0.5f) * 0.25f),
              bz = static_cast<int>((p.z + 0.5f) * 0.25f);
    if (bx < 0 || by < 0 || bz < 0 || bx >= blocksX || by >= blocksY || bz >= blocksZ) return true;
    return blockMax[size_t(int64_t(bz) * blockStrideZ + int64_t(by) * blocksX + bx)] < floatThreshold;
}

void vrSpaceLeapingFloat::recomputeBox() {
    if (!built) return;
    const float t = floatThreshold;
    recomputeBoxFrom(blockMax.data(), [t](float m) { return m >= t; });
}

}  // namespace isImageSDK
