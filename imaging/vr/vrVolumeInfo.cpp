#include "imaging/vr/vrVolumeInfo.h"

#include "imaging/data/isImageData.h"

#include <cmath>

namespace isImageSDK {

bool vrVolumeInfo::fromImageData(isImageData* volume) {
    *this = vrVolumeInfo();
    if (!volume) return false;
    int d[3];
    volume->getDimensions(d);
    uint8_t* buffer = volume->getVolumeBuffer();
    if (!buffer || !volume->contiguous) return false;
    engine::Vec3 s = volume->getSpacing();
    voxels = buffer;
    for (int a = 0; a < 3; ++a) dims[a] = d[a];
    spacing[0] = s.x;
    spacing[1] = s.y;
    spacing[2] = s.z;
    pixelType = volume->pixelType;
    if (isSliceInfo* first = volume->sliceAt(0)) modality = first->modality;
    matrix = volume->matrix;
    return true;
}

bool vrVolumeInfo::usable() const {
    if (!voxels) return false;
    for (int a = 0; a < 3; ++a) {
        if (dims[a] < 2) return false;
        if (!std::isfinite(spacing[a]) || !(spacing[a] > 0.0)) return false;
    }
    return true;
}

}  // namespace isImageSDK
