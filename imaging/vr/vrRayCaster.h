// Everything one ray-casting pass needs, fixed by the renderer when the pass starts, and the
// caster that walks one range of its rays. Workers read the record and write only their own
// pixels and their own slots of `samples` and `cpuMs`.
#pragma once

#include <atomic>
#include <cstdint>

namespace isImageSDK {

struct vrRayPass {
    float topLeft[3];    // ray origin of output pixel (0, 0), voxel units
    float colStep[3];    // origin change from one column to the next
    float rowStep[3];    // origin change from one row to the next (downwards)
    float step[3];       // one sample step, voxel units
    float nudge[3];      // start nudge along the ray
    float invStep[3];    // 1 / step per axis (0 where the step is 0)
    bool stepZero[3];
    float blockEdge[3];  // 4 for rays moving up an axis, 0 otherwise
    float blockFar[3];   // huge for axes the ray does not move along
    float volBox[6];
    float clipBox[6];
    bool clipEmpty;
    float maxT;
    float endMargin;  // 0.01 in sample units
    float offset;     // +0.5 so that truncation picks the nearest voxel
    int32_t regionMinX, regionMinY, regionW;
    int32_t outW;
    uint8_t* image;
    uint8_t background[3];
    int64_t first[4], count[4], samples[4];
    double cpuMs[4];
    // Opacity-weighted entries (alpha, alpha R, alpha G, alpha B): by stored value + 32768
    // for 16-bit compositing, by grey index for float compositing.
    const float* shaded;
    const float* shadedGrey;
    const float* grey;  // 256 x (alpha, R, G, B) by grey index (maximum intensity colours)
    float low, scale;
    int32_t lowCeil;      // smallest whole value not below `low` (16-bit block tests)
    const void* reach;    // block maxima the walk tests (16-bit or float like the voxels)
    int32_t blocksX, blockStrideZ;
    const void* voxels;
    int32_t nx, sliceSize;
    const std::atomic<uint8_t>* cancel;
    int32_t mode;  // 0 compositing, 3 maximum intensity
    bool trilinear;
    int32_t kind;  // pixel type: 2 float, else signed 16-bit
};

// Casts rays first .. first + count - 1 of `range` and records the samples taken.
void vrCastRays(vrRayPass& pass, int range);

}  // namespace isImageSDK
