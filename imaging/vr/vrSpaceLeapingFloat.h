// Empty-space structure for float volumes. Its box follows the float threshold, which the
// renderer sets to its lower window bound, so that values of any scale (SUV, counts,
// Bq/ml) keep their blocks in the box.
#pragma once

#include "imaging/vr/vrSpaceLeapingBase.h"

#include <vector>

namespace isImageSDK {

class vrSpaceLeapingFloat : public vrSpaceLeapingBase {
public:
    static constexpr float kEmptyBlock = -1e8f;

    vrSpaceLeapingFloat() : vrSpaceLeapingBase(kFloat) {}

    void setVolume(const vrVolumeInfo& volume) override;
    // Fills the maxima only when the volume really holds floats.
    void build() override;
    void setThreshold(int threshold) override { setThresholdFloat(static_cast<float>(threshold)); }
    bool isEmptyAt(engine::Vec3 p) const override;
    // Stores the threshold and recomputes the box when it differs.
    void setThresholdFloat(float threshold);

    float floatThreshold = 200.0f;
    std::vector<float> blockMax;
    std::vector<float> reachMax;

private:
    void recomputeBox();
};

}  // namespace isImageSDK
