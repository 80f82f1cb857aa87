#include "imaging/vr/vrSpaceLeaping.h"

#include <algorithm>

namespace isImageSDK {

void vrSpaceLeaping::setVolume(const vrVolumeInfo& v) {
    const int64_t blocks = layoutBlocks(v);
    blockMax.assign(static_cast<size_t>(blocks), kEmptyBlock);
    reachMax.assign(static_cast<size_t>(blocks), kEmptyBlock);
}

void vrSpaceLeaping::build() {
    if (built || !volume.voxels || blockMax.empty()) return;
    fillMaxima<int16_t>(blockMax.data(), reachMax.data(), kEmptyBlock);
    built = true;
    recomputeBox();
}

void vrSpaceLeaping::setThreshold(int t) {
    const int16_t clamped = static_cast<int16_t>(std::clamp(t, -32768, 32767));
    if (clamped == threshold) return;
    threshold = clamped;
    recomputeBox();
}

bool vrSpaceLeaping::isEmptyAt(engine::Vec3 p) const {
    const int bx = static_cast<int>((p.x + 0.5f) * 0.25f), by = static_cast<int>((p.y + 0.5f) * 0.25f),
              bz = static_cast<int>((p.z + 0.5f) * 0.25f);
    if (bx < 0 || by < 0 || bz < 0 || bx >= blocksX || by >= blocksY || bz >= blocksZ) return true;
    return blockMax[size_t(int64_t(bz) * blockStrideZ + int64_t(by) * blocksX + bx)] < threshold;
}

void vrSpaceLeaping::recomputeBox() {
    if (!built) return;
    const int16_t t = threshold;
    recomputeBoxFrom(blockMax.data(), [t](int16_t m) { return m >= t; });
}

}  // namespace isImageSDK
