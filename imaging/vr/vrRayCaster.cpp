#include "imaging/vr/vrRayCaster.h"

#include "imaging/vr/vrFloat4.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace isImageSDK {

namespace {

using namespace vrFloat4;

constexpr int kWeightSteps = vrWeightSteps;

// Voxel differences v(i + 1) - v(i - 1) along each axis at the eight corners of the cell
// whose lower corner q is voxel (x, y, z), interpolated trilinearly at fractions f: the
// central difference of the trilinear field. Neighbours past a face of the volume are
// clamped to the face (one-sided differences there).
template <class T>
inline void cellGradient(const vrRayPass& P, const T* q, const int32_t at[3], const float f[3], float g[3]) {
    const ptrdiff_t sy = P.nx, sz = P.sliceSize;
    const ptrdiff_t xm = at[0] > 0 ? -1 : 0, xp = at[0] + 2 < P.nx ? 2 : 1;
    const ptrdiff_t ym = at[1] > 0 ? -sy : 0, yp = at[1] + 2 < P.ny ? 2 * sy : sy;
    const ptrdiff_t zm = at[2] > 0 ? -sz : 0, zp = at[2] + 2 < P.nz ? 2 * sz : sz;
    const float wx[2] = {1.0f - f[0], f[0]}, wy[2] = {1.0f - f[1], f[1]}, wz[2] = {1.0f - f[2], f[2]};
    float gx = 0.0f, gy = 0.0f, gz = 0.0f;
    for (int c = 0; c < 8; ++c) {
        const int cx = c & 1, cy = (c >> 1) & 1, cz = c >> 2;
        const T* v = q + cx + cy * sy + cz * sz;
        const float w = wx[cx] * wy[cy] * wz[cz];
        const float dx = cx ? float(v[xp - 1]) - float(v[-1]) : float(v[1]) - float(v[xm]);
        const float dy = cy ? float(v[yp - sy]) - float(v[-sy]) : float(v[sy]) - float(v[ym]);
        const float dz = cz ? float(v[zp - sz]) - float(v[-sz]) : float(v[sz]) - float(v[zm]);
        gx += w * dx;
        gy += w * dy;
        gz += w * dz;
    }
    g[0] = gx;
    g[1] = gy;
    g[2] = gz;
}

// The same differences at voxel q = (x, y, z) itself (nearest sampling).
template <class T>
inline void voxelGradient(const vrRayPass& P, const T* q, const int32_t at[3], float g[3]) {
    const ptrdiff_t sy = P.nx, sz = P.sliceSize;
    g[0] = float(q[at[0] + 1 < P.nx ? 1 : 0]) - float(q[at[0] > 0 ? -1 : 0]);
    g[1] = float(q[at[1] + 1 < P.ny ? sy : 0]) - float(q[at[1] > 0 ? -sy : 0]);
    g[2] = float(q[at[2] + 1 < P.nz ? sz : 0]) - float(q[at[2] > 0 ? -sz : 0]);
}

// An opacity-weighted sample (a, aR, aG, aB) lit by the head light: colour times ambient +
// diffuse (n . l), plus a white highlight, with the surface normal against the gradient.
// Where the gradient vanishes the sample counts as facing the light, without highlight.
// With gradient opacity the whole sample is scaled by min(1, |gradient| / full).
inline F4 lightSample(const vrRayPass& P, F4 sample, const float raw[3]) {
    const float gx = raw[0] * P.gradScale[0], gy = raw[1] * P.gradScale[1], gz = raw[2] * P.gradScale[2];
    const float mag2 = gx * gx + gy * gy + gz * gz;
    float lit = 1.0f, highlight = 0.0f, keep = 1.0f;
    if (mag2 > 1e-12f) {
        const float mag = std::sqrt(mag2);
        if (P.shade) {
            float d = (gx * P.viewDir[0] + gy * P.viewDir[1] + gz * P.viewDir[2]) / mag;
            d = d > 0.0f ? d : 0.0f;
            float h = d;
            for (int p = 1; p < vrSpecularPower; p *= 2) h *= h;
            lit = P.ambient + P.diffuse * d;
            highlight = P.specular * h * 255.0f * lane0(sample);
        }
        if (P.gradientOpacity) keep = mag * P.invGradientFull < 1.0f ? mag * P.invGradientFull : 1.0f;
    } else {
        if (P.shade) lit = P.ambient + P.diffuse;
        if (P.gradientOpacity) keep = 0.0f;
    }
    return (sample * set(1.0f, lit, lit, lit) + set(0.0f, highlight, highlight, highlight)) * splat(keep);
}

// One range of rays. Per sample: the position from the ray start (no drift), the block
// test (one table read; an empty block is left in one jump), then nearest or trilinear
// sampling and either front-to-back compositing with opacity-weighted table entries or the
// running maximum. No division and no allocation per sample.
template <class T, bool Tri, bool Mip, bool Lit = false>
void castRange(vrRayPass& P, int range) {
    constexpr bool kShort = std::is_same_v<T, int16_t>;
    const T* const vox = static_cast<const T*>(P.voxels);
    const T* const reach = static_cast<const T*>(P.reach);
    const ptrdiff_t nx = P.nx, ss = P.sliceSize;
    const int bX = P.blocksX, bXY = P.blockStrideZ;
    const float low = P.low, scale = P.scale;
    const int32_t lowCeil = P.lowCeil;
    const F4 step = set(P.step[0], P.step[1], P.step[2], 0.0f);
    const F4 invStep = set(P.invStep[0], P.invStep[1], P.invStep[2], 0.0f);
    const F4 edge = set(P.blockEdge[0], P.blockEdge[1], P.blockEdge[2], 0.0f);
    const F4 far = set(P.blockFar[0], P.blockFar[1], P.blockFar[2], 1e30f);
    const F4 one = splat(1.0f);
    const F4 cells = splat(static_cast<float>(kWeightSteps));
    const F4 lastCell = splat(static_cast<float>(kWeightSteps - 1));
    const F4 half = splat(0.5f);
    const F4 cellWidth = splat(1.0f / static_cast<float>(kWeightSteps));

    int64_t samples = 0;
    const int64_t end = P.first[range] + P.count[range];
    for (int64_t r = P.first[range]; r < end; ++r) {
        if (P.cancel->load(std::memory_order_relaxed)) break;
        uint8_t* px;
        int n;
        float s0[3];
        if (!vrStartRay(P, r, px, n, s0)) continue;
        const F4 start = set(s0[0], s0[1], s0[2], 0.0f);
        F4 acc = splat(0.0f);  // alpha, R, G, B
        F4 transparency = one;
        float m = -10000000.0f;
        int32_t at[4];
        int i = 0;
        while (i < n) {
            const F4 p = start + step * splat(static_cast<float>(i));
            const I4 base = truncate(p);
            store(base, at);
            const T top = reach[(at[0] >> 2) + (at[1] >> 2) * bX + (at[2] >> 2) * bXY];
            bool empty;
            if constexpr (Mip) empty = static_cast<float>(top) < low || static_cast<float>(top) <= m;
            else if constexpr (kShort) empty = top < lowCeil;
            else empty = top < low;
            if (empty) {
                // Jump to the first sample past the block's exit face.
                const F4 exits = (toFloat(andNot3(base)) + edge - p) * invStep + far;
                float k = min3(exits);
                const float left = static_cast<float>(n - i);
                k = k < left ? k : left;
                i += static_cast<int>(k - vrExitSlack) + 1;
                continue;
            }
            ++samples;
            ++i;
            const T* q = vox + (at[0] + at[1] * nx + at[2] * ss);
            float value;
            int32_t entry = 0;  // table index of a 16-bit sample
            F4 fq = splat(0.0f);
            if constexpr (Tri) {
                // Fractions quantised to the centres of the weight table's cells.
                const F4 f = p - toFloat(base);
                fq = (toFloat(truncate(min(f * cells, lastCell))) + half) * cellWidth;
                const F4 lower = pairs(q, q + nx), upper = pairs(q + ss, q + ss + nx);
                const F4 inZ = lower + broadcast<2>(fq) * (upper - lower);
                value = sum(inZ * bilinearWeights(fq));
                // 16-bit volumes sample 16-bit values, rounded to the nearest so that a
                // uniform region keeps its value (the shift keeps the cast a floor).
                if constexpr (kShort) {
                    entry = static_cast<int32_t>(value + 32768.5f);
                    value = static_cast<float>(entry - 32768);
                }
            } else {
                value = static_cast<float>(q[0]);
                if constexpr (kShort) entry = static_cast<int32_t>(q[0]) + 32768;
            }
            if constexpr (Mip) {
                m = value > m ? value : m;
            } else {
                const float* e;
                if constexpr (kShort) {
                    e = P.shaded + static_cast<ptrdiff_t>(entry) * 4;
                } else {
                    float g = (value - low) * scale + 0.5f;
                    g = g > 0.0f ? (g < 255.0f ? g : 255.0f) : 0.0f;
                    e = P.shadedGrey + static_cast<int>(g) * 4;
                }
                F4 sample = load(e);
                if constexpr (Lit) {
                    if (lane0(sample) > 0.0f) {
                        float g[3];
                        if constexpr (Tri) {
                            float f[4];
                            std::memcpy(f, &fq, sizeof f);
                            cellGradient(P, q, at, f, g);
                        } else {
                            voxelGradient(P, q, at, g);
                        }
                        sample = lightSample(P, sample, g);
                    }
                }
                acc = acc + transparency * sample;
                transparency = transparency * (one - broadcast<0>(sample));
                if (lane0(acc) >= vrOpaqueAlpha) break;
            }
        }
        if constexpr (Mip) {
            float g = (m - low) * scale;
            g = g > 0.0f ? (g < 255.0f ? g : 255.0f) : 0.0f;
            const float* e = P.grey + static_cast<int>(g) * 4;
            px[0] = static_cast<uint8_t>(e[1]);
            px[1] = static_cast<uint8_t>(e[2]);
            px[2] = static_cast<uint8_t>(e[3]);
        } else {
            float c[4];
            std::memcpy(c, &acc, sizeof c);
            for (int ch = 0; ch < 3; ++ch) px[ch] = static_cast<uint8_t>(c[ch + 1] < 255.0f ? c[ch + 1] : 255.0f);
        }
    }
    P.samples[range] = samples;
}

}  // namespace

void vrCastRays(vrRayPass& P, int range) {
    if (vrCastRaysWide(P, range)) return;
    const bool mip = P.mode == 3;
    if (!mip && (P.shade || P.gradientOpacity)) {
        if (P.kind == 2) P.trilinear ? castRange<float, true, false, true>(P, range) : castRange<float, false, false, true>(P, range);
        else P.trilinear ? castRange<int16_t, true, false, true>(P, range) : castRange<int16_t, false, false, true>(P, range);
        return;
    }
    if (P.kind == 2) {
        if (P.trilinear) mip ? castRange<float, true, true>(P, range) : castRange<float, true, false>(P, range);
        else mip ? castRange<float, false, true>(P, range) : castRange<float, false, false>(P, range);
    } else {
        if (P.trilinear) mip ? castRange<int16_t, true, true>(P, range) : castRange<int16_t, true, false>(P, range);
        else mip ? castRange<int16_t, false, true>(P, range) : castRange<int16_t, false, false>(P, range);
    }
}

}  // namespace isImageSDK
