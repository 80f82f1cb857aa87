// Eight rays at once for 16-bit compositing (the path of every CT and MR rendering) and for
// the maximum intensity projection of float volumes (PT), on processors with AVX2 and FMA
// (checked at run time; the build itself assumes only x86-64). The eight rays walk in step: each lane keeps its own start, sample count and
// opacity, samples past a lane's end or after it turned opaque are masked off, and an
// empty block is left in one jump once every live lane stands in one. Every ray takes the
// samples of the one-ray caster at the same positions and composites them in the same
// order; values agree with it to float rounding (at most one grey level in the picture).
//
// Voxels and table entries are read lane by lane rather than with gather instructions:
// on the processors we measured, a gather waits for its slowest lane and the pass ran
// twice as long.
#include "imaging/vr/vrRayCaster.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VR_WIDE_CASTER 1
#include <immintrin.h>
#else
#define VR_WIDE_CASTER 0
#endif

namespace isImageSDK {

namespace {
bool wideAllowed = true;
}  // namespace

void vrAllowWideCasting(bool allowed) { wideAllowed = allowed; }

#if VR_WIDE_CASTER

#define VR_AVX2 __attribute__((target("avx2,fma")))

namespace {

bool processorHasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return has;
}

// Signed 16-bit values at element offsets at[0..7].
VR_AVX2 inline __m256i loadShorts(const int16_t* table, const int32_t* at) {
    return _mm256_setr_epi32(table[at[0]], table[at[1]], table[at[2]], table[at[3]], table[at[4]], table[at[5]],
                             table[at[6]], table[at[7]]);
}

VR_AVX2 inline int32_t word(const int16_t* p) {
    int32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// The voxel pairs (x, x + 1) at element offsets at[0..7], as two sets of eight floats.
VR_AVX2 inline void gatherPairs(const int16_t* vox, const int32_t* at, __m256& first, __m256& second) {
    const __m256i pair = _mm256_setr_epi32(word(vox + at[0]), word(vox + at[1]), word(vox + at[2]), word(vox + at[3]),
                                           word(vox + at[4]), word(vox + at[5]), word(vox + at[6]), word(vox + at[7]));
    first = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(pair, 16), 16));
    second = _mm256_cvtepi32_ps(_mm256_srai_epi32(pair, 16));
}

// Float values at element offsets at[0..7].
VR_AVX2 inline __m256 loadFloats(const float* table, const int32_t* at) {
    return _mm256_setr_ps(table[at[0]], table[at[1]], table[at[2]], table[at[3]], table[at[4]], table[at[5]],
                          table[at[6]], table[at[7]]);
}

VR_AVX2 inline __m128 twoPairs(const float* a, const float* b) {
    return _mm_loadh_pi(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(a))),
                        reinterpret_cast<const __m64*>(b));
}

VR_AVX2 inline void gatherPairs(const float* vox, const int32_t* at, __m256& first, __m256& second) {
    const __m256 lo = _mm256_insertf128_ps(_mm256_castps128_ps256(twoPairs(vox + at[0], vox + at[1])),
                                           twoPairs(vox + at[4], vox + at[5]), 1);
    const __m256 hi = _mm256_insertf128_ps(_mm256_castps128_ps256(twoPairs(vox + at[2], vox + at[3])),
                                           twoPairs(vox + at[6], vox + at[7]), 1);
    first = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    second = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
}

VR_AVX2 inline __m256 lerp(__m256 a, __m256 b, __m256 f) { return _mm256_fmadd_ps(f, _mm256_sub_ps(b, a), a); }

VR_AVX2 inline float minOfLanes(__m256 v) {
    __m128 m = _mm_min_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    m = _mm_min_ps(m, _mm_movehl_ps(m, m));
    return _mm_cvtss_f32(_mm_min_ss(m, _mm_shuffle_ps(m, m, 1)));
}

// Quantised fraction of a position: the centre of its weight cell.
VR_AVX2 inline __m256 cellFraction(__m256 p, __m256i base) {
    const __m256 f = _mm256_sub_ps(p, _mm256_cvtepi32_ps(base));
    const __m256 cell = _mm256_min_ps(_mm256_mul_ps(f, _mm256_set1_ps(float(vrWeightSteps))),
                                      _mm256_set1_ps(float(vrWeightSteps - 1)));
    return _mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(_mm256_cvttps_epi32(cell)), _mm256_set1_ps(0.5f)),
                         _mm256_set1_ps(1.0f / float(vrWeightSteps)));
}

// The eight corner voxels of the trilinear cells, v[x][y][z].
struct Corners {
    __m256 v[2][2][2];
};

VR_AVX2 inline __m256 shortsAt(const int16_t* vox, __m256i offsets) {
    alignas(32) int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), offsets);
    return _mm256_cvtepi32_ps(loadShorts(vox, at));
}

VR_AVX2 inline void pairsAt(const int16_t* vox, __m256i offsets, __m256& first, __m256& second) {
    alignas(32) int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), offsets);
    gatherPairs(vox, at, first, second);
}

// Neighbour offsets of the voxels at `base`, clamped to the faces of the volume, for the
// lanes in `valid` (other lanes get offset 0 and read voxel 0).
struct Neighbours {
    __m256i minus[3];  // -1 step along the axis, or 0 at the lower face
    __m256i plus[3];   // +1 step, or 0 at the upper face
    __m256i plus2[3];  // +2 steps, or +1 step when +2 leaves the volume
};

VR_AVX2 inline Neighbours neighbours(const vrRayPass& P, const __m256i base[3], __m256i validMask) {
    Neighbours n;
    const int32_t dims[3] = {P.nx, P.ny, P.nz};
    const int32_t strides[3] = {1, P.nx, P.sliceSize};
    for (int a = 0; a < 3; ++a) {
        const __m256i stride = _mm256_set1_epi32(strides[a]);
        const __m256i above0 = _mm256_cmpgt_epi32(base[a], _mm256_setzero_si256());
        const __m256i room1 = _mm256_cmpgt_epi32(_mm256_set1_epi32(dims[a] - 1), base[a]);
        const __m256i room2 = _mm256_cmpgt_epi32(_mm256_set1_epi32(dims[a] - 2), base[a]);
        n.minus[a] = _mm256_and_si256(validMask, _mm256_and_si256(above0, _mm256_sub_epi32(_mm256_setzero_si256(), stride)));
        n.plus[a] = _mm256_and_si256(validMask, _mm256_and_si256(room1, stride));
        n.plus2[a] = _mm256_and_si256(validMask, _mm256_add_epi32(stride, _mm256_and_si256(room2, stride)));
    }
    return n;
}

// Central differences v(i + 1) - v(i - 1) per axis at the eight corners of each lane's cell,
// interpolated trilinearly at the cell fractions f (the scalar caster's cellGradient).
VR_AVX2 inline void cellGradients(const vrRayPass& P, const int16_t* vox, __m256i off, const __m256i base[3],
                                  __m256i validMask, const Corners& c, const __m256 f[3], __m256 g[3]) {
    const Neighbours n = neighbours(P, base, validMask);
    const __m256i nx = _mm256_set1_epi32(P.nx), ss = _mm256_set1_epi32(P.sliceSize);
    const __m256i rowOf[2][2] = {{off, _mm256_add_epi32(off, ss)},
                                 {_mm256_add_epi32(off, nx), _mm256_add_epi32(_mm256_add_epi32(off, nx), ss)}};
    // x: v(-1) and v(2) of the four rows (y, z), against the corners.
    __m256 rows[2][2];
    for (int y = 0; y < 2; ++y)
        for (int z = 0; z < 2; ++z) {
            const __m256 before = shortsAt(vox, _mm256_add_epi32(rowOf[y][z], n.minus[0]));
            const __m256 after = shortsAt(vox, _mm256_add_epi32(rowOf[y][z], n.plus2[0]));
            rows[y][z] = lerp(_mm256_sub_ps(c.v[1][y][z], before), _mm256_sub_ps(after, c.v[0][y][z]), f[0]);
        }
    g[0] = lerp(lerp(rows[0][0], rows[1][0], f[1]), lerp(rows[0][1], rows[1][1], f[1]), f[2]);
    // y: the rows before and after the cell, in each of its two planes.
    __m256 planesY[2];
    for (int z = 0; z < 2; ++z) {
        __m256 b0, b1, a0, a1;
        pairsAt(vox, _mm256_add_epi32(rowOf[0][z], n.minus[1]), b0, b1);
        pairsAt(vox, _mm256_add_epi32(rowOf[0][z], n.plus2[1]), a0, a1);
        const __m256 low = lerp(_mm256_sub_ps(c.v[0][1][z], b0), _mm256_sub_ps(c.v[1][1][z], b1), f[0]);
        const __m256 high = lerp(_mm256_sub_ps(a0, c.v[0][0][z]), _mm256_sub_ps(a1, c.v[1][0][z]), f[0]);
        planesY[z] = lerp(low, high, f[1]);
    }
    g[1] = lerp(planesY[0], planesY[1], f[2]);
    // z: the planes before and after the cell, on each of its two rows.
    __m256 rowsZ[2];
    for (int y = 0; y < 2; ++y) {
        __m256 b0, b1, a0, a1;
        pairsAt(vox, _mm256_add_epi32(rowOf[y][0], n.minus[2]), b0, b1);
        pairsAt(vox, _mm256_add_epi32(rowOf[y][0], n.plus2[2]), a0, a1);
        const __m256 low = lerp(_mm256_sub_ps(c.v[0][y][1], b0), _mm256_sub_ps(c.v[1][y][1], b1), f[0]);
        const __m256 high = lerp(_mm256_sub_ps(a0, c.v[0][y][0]), _mm256_sub_ps(a1, c.v[1][y][0]), f[0]);
        rowsZ[y] = lerp(low, high, f[2]);
    }
    g[2] = lerp(rowsZ[0], rowsZ[1], f[1]);
}

// Central differences at each lane's voxel (nearest sampling).
VR_AVX2 inline void voxelGradients(const vrRayPass& P, const int16_t* vox, __m256i off, const __m256i base[3],
                                   __m256i validMask, __m256 g[3]) {
    const Neighbours n = neighbours(P, base, validMask);
    for (int a = 0; a < 3; ++a)
        g[a] = _mm256_sub_ps(shortsAt(vox, _mm256_add_epi32(off, n.plus[a])),
                             shortsAt(vox, _mm256_add_epi32(off, n.minus[a])));
}

// The head light on eight opacity-weighted samples (the scalar caster's lightSample).
VR_AVX2 inline void lightSamples(const vrRayPass& P, const __m256 g[3], __m256& a, __m256& ar, __m256& ag, __m256& ab) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 gx = _mm256_mul_ps(g[0], _mm256_set1_ps(P.gradScale[0]));
    const __m256 gy = _mm256_mul_ps(g[1], _mm256_set1_ps(P.gradScale[1]));
    const __m256 gz = _mm256_mul_ps(g[2], _mm256_set1_ps(P.gradScale[2]));
    const __m256 mag2 = _mm256_fmadd_ps(gx, gx, _mm256_fmadd_ps(gy, gy, _mm256_mul_ps(gz, gz)));
    const __m256 some = _mm256_cmp_ps(mag2, _mm256_set1_ps(1e-12f), _CMP_GT_OQ);
    const __m256 mag = _mm256_sqrt_ps(mag2);
    if (P.shade) {
        const __m256 along = _mm256_fmadd_ps(gx, _mm256_set1_ps(P.viewDir[0]),
                                             _mm256_fmadd_ps(gy, _mm256_set1_ps(P.viewDir[1]),
                                                             _mm256_mul_ps(gz, _mm256_set1_ps(P.viewDir[2]))));
        // max(NaN, 0) is 0: lanes without gradient are set below.
        const __m256 d = _mm256_max_ps(_mm256_div_ps(along, mag), zero);
        __m256 h = d;
        for (int p = 1; p < vrSpecularPower; p *= 2) h = _mm256_mul_ps(h, h);
        const __m256 lit = _mm256_blendv_ps(_mm256_set1_ps(P.ambient + P.diffuse),
                                            _mm256_fmadd_ps(_mm256_set1_ps(P.diffuse), d, _mm256_set1_ps(P.ambient)),
                                            some);
        const __m256 highlight =
            _mm256_and_ps(some, _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(P.specular * 255.0f), h), a));
        ar = _mm256_fmadd_ps(ar, lit, highlight);
        ag = _mm256_fmadd_ps(ag, lit, highlight);
        ab = _mm256_fmadd_ps(ab, lit, highlight);
    }
    if (P.gradientOpacity) {
        const __m256 keep = _mm256_and_ps(
            some, _mm256_min_ps(_mm256_mul_ps(mag, _mm256_set1_ps(P.invGradientFull)), _mm256_set1_ps(1.0f)));
        a = _mm256_mul_ps(a, keep);
        ar = _mm256_mul_ps(ar, keep);
        ag = _mm256_mul_ps(ag, keep);
        ab = _mm256_mul_ps(ab, keep);
    }
}

// Compositing of 16-bit voxels (T = int16_t) or maximum intensity of float voxels (T = float),
// lit by the head light (Lit, 16-bit compositing only) or not.
template <class T, bool Tri, bool Mip, bool Lit = false>
VR_AVX2 void castRangeWide(vrRayPass& P, int range) {
    static_assert(std::is_same_v<T, int16_t> != Mip, "16-bit compositing or float maximum intensity");
    const T* const vox = static_cast<const T*>(P.voxels);
    const T* const reach = static_cast<const T*>(P.reach);
    const float* const shaded = P.shaded;
    const __m256i nx = _mm256_set1_epi32(P.nx), ss = _mm256_set1_epi32(P.sliceSize);
    const __m256i bX = _mm256_set1_epi32(P.blocksX), bXY = _mm256_set1_epi32(P.blockStrideZ);
    const __m256i belowLow = _mm256_set1_epi32(P.lowCeil - 1);
    const __m256 stepV[3] = {_mm256_set1_ps(P.step[0]), _mm256_set1_ps(P.step[1]), _mm256_set1_ps(P.step[2])};
    const __m256 invStep[3] = {_mm256_set1_ps(P.invStep[0]), _mm256_set1_ps(P.invStep[1]),
                               _mm256_set1_ps(P.invStep[2])};
    const __m256 edge[3] = {_mm256_set1_ps(P.blockEdge[0]), _mm256_set1_ps(P.blockEdge[1]),
                            _mm256_set1_ps(P.blockEdge[2])};
    const __m256 far[3] = {_mm256_set1_ps(P.blockFar[0]), _mm256_set1_ps(P.blockFar[1]), _mm256_set1_ps(P.blockFar[2])};
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 opaque = _mm256_set1_ps(vrOpaqueAlpha);
    const __m256 infinity = _mm256_set1_ps(1e30f);
    const __m256i blockMask = _mm256_set1_epi32(~3);
    const __m256 low = _mm256_set1_ps(P.low);

    int64_t samples = 0;
    const int64_t end = P.first[range] + P.count[range];
    for (int64_t r0 = P.first[range]; r0 < end; r0 += 8) {
        if (P.cancel->load(std::memory_order_relaxed)) break;
        alignas(32) float start[3][8];
        alignas(32) int32_t counts[8];
        uint8_t* pixels[8];
        int longest = 0;
        for (int j = 0; j < 8; ++j) {
            float s[3] = {0, 0, 0};
            int n = 0;
            pixels[j] = nullptr;
            if (r0 + j < end && !vrStartRay(P, r0 + j, pixels[j], n, s)) pixels[j] = nullptr;
            counts[j] = n;
            longest = n > longest ? n : longest;
            for (int a = 0; a < 3; ++a) start[a][j] = s[a];
        }
        const __m256 s0[3] = {_mm256_load_ps(start[0]), _mm256_load_ps(start[1]), _mm256_load_ps(start[2])};
        const __m256i n = _mm256_load_si256(reinterpret_cast<const __m256i*>(counts));
        __m256 A = _mm256_setzero_ps(), R = A, G = A, B = A;
        __m256 transparency = one;
        __m256 highest = _mm256_set1_ps(-10000000.0f);
        __m256i lastBlock = _mm256_set1_epi32(-1), lastTop = _mm256_setzero_si256();
        __m256 live = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
        int i = 0;
        while (i < longest) {
            const __m256 valid = _mm256_and_ps(live, _mm256_castsi256_ps(_mm256_cmpgt_epi32(n, _mm256_set1_epi32(i))));
            const int validBits = _mm256_movemask_ps(valid);
            if (!validBits) break;
            const __m256 fi = _mm256_set1_ps(static_cast<float>(i));
            __m256 p[3];
            __m256i base[3];
            for (int a = 0; a < 3; ++a) {
                p[a] = _mm256_fmadd_ps(stepV[a], fi, s0[a]);
                base[a] = _mm256_cvttps_epi32(p[a]);
            }
            const __m256i validMask = _mm256_castps_si256(valid);
            // Lanes that do not sample read block 0 and voxel 0; their results are masked off.
            const __m256i block = _mm256_and_si256(
                validMask,
                _mm256_add_epi32(_mm256_add_epi32(_mm256_srai_epi32(base[0], 2),
                                                  _mm256_mullo_epi32(_mm256_srai_epi32(base[1], 2), bX)),
                                 _mm256_mullo_epi32(_mm256_srai_epi32(base[2], 2), bXY)));
            alignas(32) int32_t at[8];
            // The rays cross a block face every few samples only: read the block maxima
            // again when some ray stands in another block.
            if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(block, lastBlock)) != -1) {
                _mm256_store_si256(reinterpret_cast<__m256i*>(at), block);
                if constexpr (Mip) lastTop = _mm256_castps_si256(loadFloats(reach, at));
                else lastTop = loadShorts(reach, at);
                lastBlock = block;
            }
            __m256i occupied;
            if constexpr (Mip) {
                // A block counts when it reaches the window and could raise the maximum.
                const __m256 top = _mm256_castsi256_ps(lastTop);
                occupied = _mm256_castps_si256(
                    _mm256_and_ps(valid, _mm256_and_ps(_mm256_cmp_ps(top, low, _CMP_GE_OQ),
                                                       _mm256_cmp_ps(top, highest, _CMP_GT_OQ))));
            } else {
                occupied = _mm256_and_si256(validMask, _mm256_cmpgt_epi32(lastTop, belowLow));
            }
            if (_mm256_testz_si256(occupied, occupied)) {
                // Every live ray stands in an empty block: jump to the first sample past the
                // nearest exit among them.
                __m256 k = infinity;
                for (int a = 0; a < 3; ++a) {
                    const __m256 face = _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_and_si256(base[a], blockMask)), edge[a]);
                    k = _mm256_min_ps(k, _mm256_fmadd_ps(_mm256_sub_ps(face, p[a]), invStep[a], far[a]));
                }
                float nearest = minOfLanes(_mm256_blendv_ps(infinity, k, valid));
                const float left = static_cast<float>(longest - i);
                nearest = nearest < left ? nearest : left;
                i += static_cast<int>(nearest - vrExitSlack) + 1;
                continue;
            }
            samples += __builtin_popcount(static_cast<unsigned>(validBits));
            ++i;
            const __m256i off = _mm256_and_si256(
                validMask,
                _mm256_add_epi32(_mm256_add_epi32(base[0], _mm256_mullo_epi32(base[1], nx)), _mm256_mullo_epi32(base[2], ss)));
            _mm256_store_si256(reinterpret_cast<__m256i*>(at), off);
            __m256 value;
            [[maybe_unused]] Corners corners;
            [[maybe_unused]] __m256 fractions[3];
            if constexpr (Tri) {
                const __m256 fx = cellFraction(p[0], base[0]);
                const __m256 fy = cellFraction(p[1], base[1]);
                const __m256 fz = cellFraction(p[2], base[2]);
                __m256 v000, v100, v010, v110, v001, v101, v011, v111;
                gatherPairs(vox, at, v000, v100);
                gatherPairs(vox + P.nx, at, v010, v110);
                gatherPairs(vox + P.sliceSize, at, v001, v101);
                gatherPairs(vox + P.sliceSize + P.nx, at, v011, v111);
                if constexpr (Lit) {
                    corners = {{{{v000, v001}, {v010, v011}}, {{v100, v101}, {v110, v111}}}};
                    fractions[0] = fx;
                    fractions[1] = fy;
                    fractions[2] = fz;
                }
                const __m256 near = lerp(lerp(v000, v100, fx), lerp(v010, v110, fx), fy);
                const __m256 farther = lerp(lerp(v001, v101, fx), lerp(v011, v111, fx), fy);
                value = lerp(near, farther, fz);
            } else if constexpr (Mip) {
                value = loadFloats(vox, at);
            } else {
                value = _mm256_setzero_ps();  // the nearest 16-bit voxel is read as table index below
            }
            if constexpr (Mip) {
                highest = _mm256_blendv_ps(highest, _mm256_max_ps(highest, value), valid);
            } else {
                // Table index of the 16-bit value: the trilinear value rounded to the nearest.
                __m256i entry;
                if constexpr (Tri) entry = _mm256_cvttps_epi32(_mm256_add_ps(value, _mm256_set1_ps(32768.5f)));
                else entry = _mm256_add_epi32(loadShorts(vox, at), _mm256_set1_epi32(32768));
                alignas(32) int32_t idx[8];
                _mm256_store_si256(reinterpret_cast<__m256i*>(idx), _mm256_and_si256(validMask, entry));
                // Eight (alpha, alpha R, alpha G, alpha B) entries turned into four vectors.
                const __m256 e04 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(shaded + idx[0] * 4)),
                                                        _mm_loadu_ps(shaded + idx[4] * 4), 1);
                const __m256 e15 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(shaded + idx[1] * 4)),
                                                        _mm_loadu_ps(shaded + idx[5] * 4), 1);
                const __m256 e26 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(shaded + idx[2] * 4)),
                                                        _mm_loadu_ps(shaded + idx[6] * 4), 1);
                const __m256 e37 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(shaded + idx[3] * 4)),
                                                        _mm_loadu_ps(shaded + idx[7] * 4), 1);
                const __m256 t0 = _mm256_unpacklo_ps(e04, e15), t1 = _mm256_unpackhi_ps(e04, e15);
                const __m256 t2 = _mm256_unpacklo_ps(e26, e37), t3 = _mm256_unpackhi_ps(e26, e37);
                __m256 a = _mm256_and_ps(valid, _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)));
                __m256 ar = _mm256_and_ps(valid, _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)));
                __m256 ag = _mm256_and_ps(valid, _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)));
                __m256 ab = _mm256_and_ps(valid, _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2)));
                if constexpr (Lit) {
                    // Only lanes that add something need their gradient.
                    const __m256 seen = _mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_GT_OQ);
                    if (!_mm256_testz_ps(seen, seen)) {
                        __m256 g[3];
                        if constexpr (Tri) cellGradients(P, vox, off, base, validMask, corners, fractions, g);
                        else voxelGradients(P, vox, off, base, validMask, g);
                        lightSamples(P, g, a, ar, ag, ab);
                    }
                }
                A = _mm256_fmadd_ps(transparency, a, A);
                R = _mm256_fmadd_ps(transparency, ar, R);
                G = _mm256_fmadd_ps(transparency, ag, G);
                B = _mm256_fmadd_ps(transparency, ab, B);
                transparency = _mm256_fnmadd_ps(transparency, a, transparency);
                live = _mm256_and_ps(live, _mm256_cmp_ps(A, opaque, _CMP_LT_OQ));
            }
        }
        if constexpr (Mip) {
            // Grey index of the maximum, then its palette colour.
            alignas(32) int32_t grey[8];
            const __m256 g = _mm256_mul_ps(_mm256_sub_ps(highest, low), _mm256_set1_ps(P.scale));
            _mm256_store_si256(reinterpret_cast<__m256i*>(grey),
                               _mm256_cvttps_epi32(_mm256_max_ps(_mm256_min_ps(g, _mm256_set1_ps(255.0f)), _mm256_setzero_ps())));
            for (int j = 0; j < 8; ++j)
                if (pixels[j])
                    for (int c = 0; c < 3; ++c) pixels[j][c] = static_cast<uint8_t>(P.grey[grey[j] * 4 + 1 + c]);
            continue;
        }
        alignas(32) float rgb[3][8];
        const __m256 top = _mm256_set1_ps(255.0f);
        _mm256_store_ps(rgb[0], _mm256_min_ps(R, top));
        _mm256_store_ps(rgb[1], _mm256_min_ps(G, top));
        _mm256_store_ps(rgb[2], _mm256_min_ps(B, top));
        for (int j = 0; j < 8; ++j)
            if (pixels[j])
                for (int c = 0; c < 3; ++c) pixels[j][c] = static_cast<uint8_t>(rgb[c][j]);
    }
    P.samples[range] = samples;
}

}  // namespace

bool vrWideCastingActive() { return wideAllowed && processorHasAvx2(); }

bool vrCastRaysWide(vrRayPass& P, int range) {
    if (!vrWideCastingActive()) return false;
    const bool floats = P.kind == 2, mip = P.mode == 3;
    if (!floats && !mip && (P.shade || P.gradientOpacity)) {
        if (P.trilinear) castRangeWide<int16_t, true, false, true>(P, range);
        else castRangeWide<int16_t, false, false, true>(P, range);
        return true;
    }
    if (!floats && !mip) {
        if (P.trilinear) castRangeWide<int16_t, true, false>(P, range);
        else castRangeWide<int16_t, false, false>(P, range);
        return true;
    }
    if (floats && mip) {
        if (P.trilinear) castRangeWide<float, true, true>(P, range);
        else castRangeWide<float, false, true>(P, range);
        return true;
    }
    return false;
}

#else

bool vrWideCastingActive() { return false; }
bool vrCastRaysWide(vrRayPass&, int) { return false; }

#endif

}  // namespace isImageSDK
