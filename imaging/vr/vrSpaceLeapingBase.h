// Empty-space structure of the volume renderer: the maximum stored value of every
// 4 x 4 x 4 block of voxels and the box (in voxel index units) around all blocks whose
// maximum reaches a threshold.
//
// The renderer clips every ray to `box` and skips blocks whose maximum lies below its
// lower window bound. Two variants share this interface: vrSpaceLeaping for every
// non-float volume (voxels read as signed 16-bit) and vrSpaceLeapingFloat for float
// volumes. Besides the plain block maxima each variant keeps `reachMax`: the maximum over
// a block and its upper neighbours on every axis, which bounds every value a trilinear
// sample whose base voxel lies in the block can take.
#pragma once

#include "engine/Math.h"
#include "imaging/vr/vrVolumeInfo.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace isImageSDK {

class vrSpaceLeapingBase {
public:
    enum Kind : int32_t { kInteger = 1, kFloat = 2 };

    explicit vrSpaceLeapingBase(int32_t k) : kind(k) {}
    vrSpaceLeapingBase(const vrSpaceLeapingBase&) = delete;
    vrSpaceLeapingBase& operator=(const vrSpaceLeapingBase&) = delete;

    // Sizes and empties the tables for a volume; the box becomes the whole grid.
    virtual void setVolume(const vrVolumeInfo& volume) = 0;
    // Fills the block maxima from the voxels (once per volume) and recomputes the box.
    virtual void build() = 0;
    // Blocks whose maximum lies below the threshold count as empty; the box follows it.
    virtual void setThreshold(int threshold) = 0;
    // Whether the block holding the nearest voxel of p (voxel index units) is empty.
    virtual bool isEmptyAt(engine::Vec3 p) const = 0;
    const float* getBox() const { return box; }
    void copyBox(const int values[6]) {
        for (int i = 0; i < 6; ++i) box[i] = static_cast<float>(values[i]);
    }
    virtual ~vrSpaceLeapingBase() = default;

    int32_t kind;
    int32_t blockStrideZ = 0;
    int32_t blocksX = 0, blocksY = 0, blocksZ = 0;
    float blockScale = 0.25f;
    vrVolumeInfo volume;
    int16_t threshold = 200;
    int32_t blockSize = 4;
    float box[6] = {0, 0, 0, 0, 0, 0};  // minX, maxX, minY, maxY, minZ, maxZ
    bool built = false;

protected:
    // Sizes the block grid for the volume; returns the number of blocks.
    int64_t layoutBlocks(const vrVolumeInfo& v);
    // Box of the blocks whose maximum satisfies `reaches`, or an inverted box when none does.
    template <class T, class Reaches>
    void recomputeBoxFrom(const T* maxima, Reaches reaches);
    template <class T>
    void fillMaxima(T* maxima, T* reach, T emptyValue);
};

template <class T, class Reaches>
void vrSpaceLeapingBase::recomputeBoxFrom(const T* maxima, Reaches reaches) {
    int lo[3] = {9999, 9999, 9999}, hi[3] = {-9999, -9999, -9999};
    for (int bz = 0; bz < blocksZ; ++bz)
        for (int by = 0; by < blocksY; ++by) {
            const T* row = maxima + int64_t(bz) * blockStrideZ + int64_t(by) * blocksX;
            int first = -1, last = -1;
            for (int bx = 0; bx < blocksX; ++bx)
                if (reaches(row[bx])) {
                    if (first < 0) first = bx;
                    last = bx;
                }
            if (first < 0) continue;
            lo[0] = first < lo[0] ? first : lo[0];
            hi[0] = last > hi[0] ? last : hi[0];
            lo[1] = by < lo[1] ? by : lo[1];
            hi[1] = by > hi[1] ? by : hi[1];
            lo[2] = bz < lo[2] ? bz : lo[2];
            hi[2] = bz > hi[2] ? bz : hi[2];
        }
    for (int a = 0; a < 3; ++a) {
        int mn = lo[a] * 4, mx = hi[a] * 4 + 3;
        // Trilinear sampling needs the next voxel inside the grid.
        if (mx >= volume.dims[a] - 1) mx = volume.dims[a] - 2;
        box[2 * a] = static_cast<float>(mn);
        box[2 * a + 1] = static_cast<float>(mx);
    }
}

template <class T>
void vrSpaceLeapingBase::fillMaxima(T* maxima, T* reach, T emptyValue) {
    const int nx = volume.dims[0], ny = volume.dims[1], nz = volume.dims[2];
    const T* vox = static_cast<const T*>(volume.voxels);
    const int64_t blocks = int64_t(blockStrideZ) * blocksZ;
    for (int64_t i = 0; i < blocks; ++i) maxima[i] = emptyValue;
    // A slab of four slices at a time: first the maximum of every column over each group of
    // four rows (a pass along the rows that the compiler turns into vector code), then the
    // maximum of every four columns into the blocks.
    std::vector<T> columns(static_cast<size_t>(blocksY) * static_cast<size_t>(nx));
    for (int bz = 0; bz < blocksZ; ++bz) {
        std::fill(columns.begin(), columns.end(), emptyValue);
        const int z1 = bz * 4 + 4 < nz ? bz * 4 + 4 : nz;
        for (int z = bz * 4; z < z1; ++z)
            for (int y = 0; y < ny; ++y) {
                const T* __restrict row = vox + (int64_t(z) * ny + y) * nx;
                T* __restrict column = columns.data() + static_cast<size_t>(y >> 2) * static_cast<size_t>(nx);
                for (int x = 0; x < nx; ++x) column[x] = row[x] > column[x] ? row[x] : column[x];
            }
        T* planeMax = maxima + int64_t(bz) * blockStrideZ;
        for (int by = 0; by < blocksY; ++by) {
            const T* column = columns.data() + static_cast<size_t>(by) * static_cast<size_t>(nx);
            T* rowMax = planeMax + int64_t(by) * blocksX;
            for (int bx = 0; bx < blocksX; ++bx) {
                T m = emptyValue;
                const int x1 = bx * 4 + 4 < nx ? bx * 4 + 4 : nx;
                for (int x = bx * 4; x < x1; ++x) m = column[x] > m ? column[x] : m;
                rowMax[bx] = m;
            }
        }
    }
    // Maximum over the block and its upper neighbours: a trilinear sample based in a
    // block reads voxels up to one past its upper faces.
    for (int bz = 0; bz < blocksZ; ++bz)
        for (int by = 0; by < blocksY; ++by)
            for (int bx = 0; bx < blocksX; ++bx) {
                T m = emptyValue;
                for (int dz = 0; dz < 2 && bz + dz < blocksZ; ++dz)
                    for (int dy = 0; dy < 2 && by + dy < blocksY; ++dy)
                        for (int dx = 0; dx < 2 && bx + dx < blocksX; ++dx) {
                            T v = maxima[int64_t(bz + dz) * blockStrideZ + int64_t(by + dy) * blocksX + bx + dx];
                            m = v > m ? v : m;
                        }
                reach[int64_t(bz) * blockStrideZ + int64_t(by) * blocksX + bx] = m;
            }
}

}  // namespace isImageSDK
