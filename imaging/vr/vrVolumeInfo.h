// What the volume renderer and its empty-space structure read from a volume: the voxel
// pointer, the grid, the spacing, the pixel type and the index-to-world placement.
//
// The record does not own the voxels; whoever hands it out keeps the volume alive while a
// renderer uses it.
#pragma once

#include "engine/Math.h"

#include <cstdint>

namespace isImageSDK {

class isImageData;

struct vrVolumeInfo {
    const void* voxels = nullptr;  // x fastest, then y, then z
    int32_t dims[3] = {0, 0, 0};
    double spacing[3] = {1, 1, 1};
    int32_t pixelType = 1;
    int32_t modality = 7;
    engine::Mat4 matrix;  // index frame (mm along the axes) -> world

    // Fills the record from a contiguous regular volume; false (record emptied) when the
    // volume has no single voxel buffer.
    bool fromImageData(isImageData* volume);
    // Voxels present, every dimension at least 2, every spacing finite and positive.
    bool usable() const;
    int64_t voxelCount() const { return int64_t(dims[0]) * dims[1] * dims[2]; }
};

}  // namespace isImageSDK
