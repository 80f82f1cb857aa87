#include "imaging/vr/vrSpaceLeapingBase.h"

namespace isImageSDK {

int64_t vrSpaceLeapingBase::layoutBlocks(const vrVolumeInfo& v) {
    volume = v;
    blocksX = (v.dims[0] - 1) / 4 + 1;
    blocksY = (v.dims[1] - 1) / 4 + 1;
    blocksZ = (v.dims[2] - 1) / 4 + 1;
    blockStrideZ = blocksX * blocksY;
    box[0] = 0.0f;
    box[1] = static_cast<float>(v.dims[0] - 1);
    box[2] = 0.0f;
    box[3] = static_cast<float>(v.dims[1] - 1);
    box[4] = 0.0f;
    box[5] = static_cast<float>(v.dims[2] - 1);
    built = false;
    return int64_t(blocksX) * blocksY * blocksZ;
}

}  // namespace isImageSDK
