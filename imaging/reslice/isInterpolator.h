// Trilinear and tricubic samplers over a volume's contiguous buffer.
//
// CTriLinear<T> and CTriCubic<T> are small value objects built on the stack for one reslice
// pass, for T = uint8_t, int16_t, uint16_t and float. They read the buffer directly, allocate
// nothing and have no virtual call per sample.
//
// Coordinates are volume-local millimetres: the centre of the first voxel is (0, 0, 0) and
// one step along columns, rows and slices is the spacing. `sampleIndex` takes continuous
// voxel indices instead (the reslicer walks in index space to save the per-sample scaling).
//
// Integer instantiations return the interpolated value truncated toward zero and clamped
// to the range of T (the cubic kernel overshoots; a wrapped value would turn a bright edge
// black). Outside the volume both return `background`.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

namespace isImageSDK {

// Per-axis bounds of a sampler, in millimetres and in index units.
struct isSampleAxis {
    float min = 0;         // 0
    float max = 0;         // (dimension - 1) * spacing
    float spacing = 1;
    float invSpacing = 1;  // 1 / spacing
};

// Converts an interpolated value to T: truncation toward zero, clamped to T's range.
template <class T>
inline T clampToType(float v) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else {
        constexpr float lo = static_cast<float>(std::numeric_limits<T>::min());
        constexpr float hi = static_cast<float>(std::numeric_limits<T>::max());
        if (!(v >= lo)) return std::numeric_limits<T>::min();  // also NaN
        if (v >= hi) return std::numeric_limits<T>::max();
        return static_cast<T>(static_cast<int32_t>(v));
    }
}

template <class T>
class isSamplerBase {
public:
    virtual ~isSamplerBase() = default;

    // dims: columns, rows, slices; spacing in mm; data: the contiguous buffer.
    void setVolume(const int32_t d[3], const float spacing[3], const T* buffer, float backgroundValue) {
        for (int a = 0; a < 3; ++a) {
            dims[a] = d[a];
            isSampleAxis& ax = axis[a];
            ax.min = 0;
            ax.spacing = spacing[a] > 0 ? spacing[a] : 1.0f;
            ax.invSpacing = 1.0f / ax.spacing;
            ax.max = static_cast<float>(d[a] - 1) * ax.spacing;
            indexMax[a] = ax.max * ax.invSpacing;
        }
        voxelCount = d[0] * d[1] * d[2];
        data = buffer;
        background = clampToType<T>(backgroundValue);
        rowStride = d[0];
        sliceStride = static_cast<int64_t>(d[0]) * d[1];
    }

    // Largest index coordinate inside the volume on an axis ((dimension - 1) in index units).
    float indexLimit(int a) const { return indexMax[a]; }

    int32_t dims[3] = {0, 0, 0};
    int32_t voxelCount = 0;
    isSampleAxis axis[3];
    const T* data = nullptr;
    T background = 0;

protected:
    T at(int x, int y, int z) const { return data[z * sliceStride + static_cast<int64_t>(y) * rowStride + x]; }
    float indexMax[3] = {0, 0, 0};
    int32_t rowStride = 0;
    int64_t sliceStride = 0;
};

template <class T>
class CTriLinear : public isSamplerBase<T> {
public:
    using Base = isSamplerBase<T>;
    // The linear basis: w0(t) = 1 - t, w1(t) = t.
    static constexpr float basis[2][2] = {{1, -1}, {0, 1}};

    // Sample at volume-local millimetres.
    T sample(float x, float y, float z) const {
        const isSampleAxis* a = this->axis;
        if (x < a[0].min || x > a[0].max || y < a[1].min || y > a[1].max || z < a[2].min || z > a[2].max)
            return this->background;
        return sampleIndex(x * a[0].invSpacing, y * a[1].invSpacing, z * a[2].invSpacing);
    }

    // Index range on every axis where all neighbours exist: [interiorLow, interiorHigh(a)).
    static constexpr float interiorLow = 0.0f;
    float interiorHigh(int a) const { return static_cast<float>(this->dims[a] - 1); }

    // Sample at indices known to lie in the interior range: no checks, no clamps.
    T sampleInterior(float u, float v, float w) const {
        const int x0 = static_cast<int>(u), y0 = static_cast<int>(v), z0 = static_cast<int>(w);
        const float fx = u - static_cast<float>(x0), fy = v - static_cast<float>(y0), fz = w - static_cast<float>(z0);
        const int64_t dy = this->rowStride, dz = this->sliceStride;
        const T* p = this->data + z0 * dz + static_cast<int64_t>(y0) * dy + x0;
        const float wx0 = 1.0f - fx, wy0 = 1.0f - fy, wz0 = 1.0f - fz;
        const T* q = p + dz;
        const float a = wy0 * (wx0 * static_cast<float>(p[0]) + fx * static_cast<float>(p[1])) +
                        fy * (wx0 * static_cast<float>(p[dy]) + fx * static_cast<float>(p[dy + 1]));
        const float b = wy0 * (wx0 * static_cast<float>(q[0]) + fx * static_cast<float>(q[1])) +
                        fy * (wx0 * static_cast<float>(q[dy]) + fx * static_cast<float>(q[dy + 1]));
        return clampToType<T>(wz0 * a + fz * b);
    }

    // Sample at continuous voxel indices (u columns, v rows, w slices).
    T sampleIndex(float u, float v, float w) const {
        if (!(u >= 0.0f) || !(v >= 0.0f) || !(w >= 0.0f) || u > this->indexMax[0] || v > this->indexMax[1] ||
            w > this->indexMax[2])
            return this->background;
        const int32_t* d = this->dims;
        int x0 = static_cast<int>(u), y0 = static_cast<int>(v), z0 = static_cast<int>(w);
        if (x0 > d[0] - 1) x0 = d[0] - 1;
        if (y0 > d[1] - 1) y0 = d[1] - 1;
        if (z0 > d[2] - 1) z0 = d[2] - 1;
        const float fx = u - static_cast<float>(x0), fy = v - static_cast<float>(y0), fz = w - static_cast<float>(z0);
        const int dx = x0 + 1 < d[0] ? 1 : 0;
        const int64_t dy = y0 + 1 < d[1] ? this->rowStride : 0;
        const int64_t dz = z0 + 1 < d[2] ? this->sliceStride : 0;
        const T* p = this->data + z0 * this->sliceStride + static_cast<int64_t>(y0) * this->rowStride + x0;
        const float wx0 = 1.0f - fx, wy0 = 1.0f - fy, wz0 = 1.0f - fz;
        float sum = 0.0f;
        const T* q = p;
        sum += wz0 * (wy0 * (wx0 * static_cast<float>(q[0]) + fx * static_cast<float>(q[dx])) +
                      fy * (wx0 * static_cast<float>(q[dy]) + fx * static_cast<float>(q[dy + dx])));
        q = p + dz;
        sum += fz * (wy0 * (wx0 * static_cast<float>(q[0]) + fx * static_cast<float>(q[dx])) +
                     fy * (wx0 * static_cast<float>(q[dy]) + fx * static_cast<float>(q[dy + dx])));
        return clampToType<T>(sum);
    }
};

template <class T>
class CTriCubic : public isSamplerBase<T> {
public:
    using Base = isSamplerBase<T>;
    // Catmull-Rom: weight j of a fraction t is c0 + c1 t + c2 t^2 + c3 t^3 with row j.
    static constexpr float kCatmullRom[4][4] = {
        {0.0f, -0.5f, 1.0f, -0.5f},
        {1.0f, 0.0f, -2.5f, 1.5f},
        {0.0f, 0.5f, 2.0f, -1.5f},
        {0.0f, 0.0f, -0.5f, 0.5f},
    };
    const float (*table)[4] = kCatmullRom;

    static void weights(float t, float w[4]) {
        const float t2 = t * t, t3 = t2 * t;
        for (int j = 0; j < 4; ++j)
            w[j] = kCatmullRom[j][0] + kCatmullRom[j][1] * t + kCatmullRom[j][2] * t2 + kCatmullRom[j][3] * t3;
    }

    // y, z in volume-local millimetres; xIndex a continuous column index.
    T sample(float y, float z, float xIndex, int xInt) const {
        const isSampleAxis* a = this->axis;
        return sampleIndex(xIndex, (y - a[1].min) * a[1].invSpacing, (z - a[2].min) * a[2].invSpacing, xInt);
    }

    T sampleIndex(float u, float v, float w) const { return sampleIndex(u, v, w, static_cast<int>(u)); }

    // Index range on every axis where all 4 x 4 x 4 neighbours exist.
    static constexpr float interiorLow = 1.0f;
    float interiorHigh(int a) const { return static_cast<float>(this->dims[a] - 2); }

    // Sample at indices known to lie in the interior range: no checks, no clamps.
    T sampleInterior(float u, float v, float w) const {
        const int xi = static_cast<int>(u), yi = static_cast<int>(v), zi = static_cast<int>(w);
        float wx[4], wy[4], wz[4];
        weights(u - static_cast<float>(xi), wx);
        weights(v - static_cast<float>(yi), wy);
        weights(w - static_cast<float>(zi), wz);
        const T* base = this->data + (zi - 1) * this->sliceStride + static_cast<int64_t>(yi - 1) * this->rowStride + (xi - 1);
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k) {
            const T* slice = base + k * this->sliceStride;
            float plane = 0.0f;
            for (int m = 0; m < 4; ++m) {
                const T* row = slice + static_cast<int64_t>(m) * this->rowStride;
                plane += wy[m] * (wx[0] * static_cast<float>(row[0]) + wx[1] * static_cast<float>(row[1]) +
                                  wx[2] * static_cast<float>(row[2]) + wx[3] * static_cast<float>(row[3]));
            }
            sum += wz[k] * plane;
        }
        return clampToType<T>(sum);
    }

    // Continuous indices; each index truncates toward zero, so a coordinate less than one
    // voxel below 0 still counts as inside.
    T sampleIndex(float u, float v, float w, int xi) const {
        const int32_t* d = this->dims;
        if (!(u > -1.0f) || !(v > -1.0f) || !(w > -1.0f)) return this->background;  // also NaN
        const int yi = static_cast<int>(v), zi = static_cast<int>(w);
        if (xi < 0 || xi > d[0] - 1 || yi < 0 || yi > d[1] - 1 || zi < 0 || zi > d[2] - 1) return this->background;
        float wx[4], wy[4], wz[4];
        weights(u - static_cast<float>(xi), wx);
        weights(v - static_cast<float>(yi), wy);
        weights(w - static_cast<float>(zi), wz);
        int xs[4], ys[4], zs[4];
        for (int k = 0; k < 4; ++k) {
            xs[k] = clampIndex(xi - 1 + k, d[0]);
            ys[k] = clampIndex(yi - 1 + k, d[1]);
            zs[k] = clampIndex(zi - 1 + k, d[2]);
        }
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k) {
            const T* slice = this->data + zs[k] * this->sliceStride;
            float plane = 0.0f;
            for (int m = 0; m < 4; ++m) {
                const T* row = slice + static_cast<int64_t>(ys[m]) * this->rowStride;
                plane += wy[m] * (wx[0] * static_cast<float>(row[xs[0]]) + wx[1] * static_cast<float>(row[xs[1]]) +
                                  wx[2] * static_cast<float>(row[xs[2]]) + wx[3] * static_cast<float>(row[xs[3]]));
            }
            sum += wz[k] * plane;
        }
        return clampToType<T>(sum);
    }

private:
    static int clampIndex(int i, int n) { return i < 0 ? 0 : (i > n - 1 ? n - 1 : i); }
};

}  // namespace isImageSDK
