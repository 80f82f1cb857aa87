// Empty-space structure for every non-float volume; voxels are read as signed 16-bit,
// exactly as the renderer reads them.
#pragma once

#include "imaging/vr/vrSpaceLeapingBase.h"

#include <vector>

namespace isImageSDK {

class vrSpaceLeaping : public vrSpaceLeapingBase {
public:
    static constexpr int16_t kEmptyBlock = -32700;

    vrSpaceLeaping() : vrSpaceLeapingBase(kInteger) {}

    void setVolume(const vrVolumeInfo& volume) override;
    void build() override;
    // Stored as int16 (clamped to its range); the box is recomputed only when it differs.
    void setThreshold(int threshold) override;
    bool isEmptyAt(engine::Vec3 p) const override;

    std::vector<int16_t> blockMax;
    std::vector<int16_t> reachMax;

private:
    void recomputeBox();
};

}  // namespace isImageSDK
