#include "imaging/vr/vrRayCaster.h"

#include "imaging/vr/vrFloat4.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace isImageSDK {

namespace {

using namespace vrFloat4;

constexpr int kWeightSteps = vrWeightSteps;

// One range of rays. Per sample: the position from the ray start (no drift), the block
// test (one table read; an empty block is left in one jump), then nearest or trilinear
// sampling and either front-to-back compositing with opacity-weighted table entries or the
// running maximum. No division and no allocation per sample.
template <class T, bool Tri, bool Mip>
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
            if constexpr (Tri) {
                // Fractions quantised to the centres of the weight table's cells.
                const F4 f = p - toFloat(base);
                const F4 fq = (toFloat(truncate(min(f * cells, lastCell))) + half) * cellWidth;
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
                const F4 sample = load(e);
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
    if (P.kind == 2) {
        if (P.trilinear) mip ? castRange<float, true, true>(P, range) : castRange<float, true, false>(P, range);
        else mip ? castRange<float, false, true>(P, range) : castRange<float, false, false>(P, range);
    } else {
        if (P.trilinear) mip ? castRange<int16_t, true, true>(P, range) : castRange<int16_t, true, false>(P, range);
        else mip ? castRange<int16_t, false, true>(P, range) : castRange<int16_t, false, false>(P, range);
    }
}

}  // namespace isImageSDK
