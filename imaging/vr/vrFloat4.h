// Four floats in one register, and the few operations the ray caster needs on them.
//
// SSE2 (every x86-64) when the compiler offers it, plain arrays otherwise: both give the
// same results lane by lane, so pictures do not depend on the build. Lane order is x, y,
// z, w, i.e. sample positions keep x, y, z in lanes 0..2.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace isImageSDK::vrFloat4 {

#if defined(__SSE2__)

struct F4 {
    __m128 v;
};
struct I4 {
    __m128i v;
};

inline F4 set(float x, float y, float z, float w) { return {_mm_setr_ps(x, y, z, w)}; }
inline F4 splat(float a) { return {_mm_set1_ps(a)}; }
inline F4 load(const float* p) { return {_mm_loadu_ps(p)}; }
inline F4 operator+(F4 a, F4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline F4 operator-(F4 a, F4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline F4 operator*(F4 a, F4 b) { return {_mm_mul_ps(a.v, b.v)}; }
inline F4 min(F4 a, F4 b) { return {_mm_min_ps(a.v, b.v)}; }
inline float lane0(F4 a) { return _mm_cvtss_f32(a.v); }
template <int L>
inline F4 broadcast(F4 a) {
    return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(L, L, L, L))};
}
// Truncation towards zero, lane by lane, and back.
inline I4 truncate(F4 a) { return {_mm_cvttps_epi32(a.v)}; }
inline F4 toFloat(I4 a) { return {_mm_cvtepi32_ps(a.v)}; }
inline I4 andNot3(I4 a) { return {_mm_and_si128(a.v, _mm_set1_epi32(~3))}; }
inline void store(I4 a, int32_t out[4]) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a.v); }
// Smallest of lanes x, y, z.
inline float min3(F4 a) {
    const __m128 y = _mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 z = _mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(2, 2, 2, 2));
    return _mm_cvtss_f32(_mm_min_ss(_mm_min_ss(a.v, y), z));
}
// Given the fractions f (x, y in lanes 0, 1): (1-fx)(1-fy), fx(1-fy), (1-fx)fy, fx fy.
inline F4 bilinearWeights(F4 f) {
    const __m128 g = _mm_sub_ps(_mm_set1_ps(1.0f), f.v);
    const __m128 t = _mm_unpacklo_ps(g, f.v);                           // gx fx gy fy
    const __m128 wx = _mm_movelh_ps(t, t);                              // gx fx gx fx
    const __m128 wy = _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 3, 2, 2));    // gy gy fy fy
    return {_mm_mul_ps(wx, wy)};
}
inline float sum(F4 a) {
    const __m128 h = _mm_add_ps(a.v, _mm_movehl_ps(a.v, a.v));
    return _mm_cvtss_f32(_mm_add_ss(h, _mm_shuffle_ps(h, h, _MM_SHUFFLE(1, 1, 1, 1))));
}
// Two voxel pairs (a[0], a[1]) and (b[0], b[1]) of a 16-bit row pair, as four floats.
inline F4 pairs(const int16_t* a, const int16_t* b) {
    int32_t wa, wb;
    std::memcpy(&wa, a, 4);
    std::memcpy(&wb, b, 4);
    const __m128i both = _mm_unpacklo_epi32(_mm_cvtsi32_si128(wa), _mm_cvtsi32_si128(wb));
    return {_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(both, both), 16))};
}
inline F4 pairs(const float* a, const float* b) {
    return {_mm_loadh_pi(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(a))),
                         reinterpret_cast<const __m64*>(b))};
}

#else

struct F4 {
    float v[4];
};
struct I4 {
    int32_t v[4];
};

inline F4 set(float x, float y, float z, float w) { return {{x, y, z, w}}; }
inline F4 splat(float a) { return {{a, a, a, a}}; }
inline F4 load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
#define VR_F4_LANES(op)                                                                  \
    F4 r;                                                                                \
    for (int i = 0; i < 4; ++i) r.v[i] = op;                                             \
    return r
inline F4 operator+(F4 a, F4 b) { VR_F4_LANES(a.v[i] + b.v[i]); }
inline F4 operator-(F4 a, F4 b) { VR_F4_LANES(a.v[i] - b.v[i]); }
inline F4 operator*(F4 a, F4 b) { VR_F4_LANES(a.v[i] * b.v[i]); }
inline F4 min(F4 a, F4 b) { VR_F4_LANES(a.v[i] < b.v[i] ? a.v[i] : b.v[i]); }
#undef VR_F4_LANES
inline float lane0(F4 a) { return a.v[0]; }
template <int L>
inline F4 broadcast(F4 a) {
    return splat(a.v[L]);
}
inline I4 truncate(F4 a) {
    return {{static_cast<int32_t>(a.v[0]), static_cast<int32_t>(a.v[1]), static_cast<int32_t>(a.v[2]),
             static_cast<int32_t>(a.v[3])}};
}
inline F4 toFloat(I4 a) {
    return {{static_cast<float>(a.v[0]), static_cast<float>(a.v[1]), static_cast<float>(a.v[2]),
             static_cast<float>(a.v[3])}};
}
inline I4 andNot3(I4 a) { return {{a.v[0] & ~3, a.v[1] & ~3, a.v[2] & ~3, a.v[3] & ~3}}; }
inline void store(I4 a, int32_t out[4]) { std::memcpy(out, a.v, sizeof a.v); }
inline float min3(F4 a) {
    const float m = a.v[0] < a.v[1] ? a.v[0] : a.v[1];
    return m < a.v[2] ? m : a.v[2];
}
inline F4 bilinearWeights(F4 f) {
    const float gx = 1.0f - f.v[0], gy = 1.0f - f.v[1];
    return {{gx * gy, f.v[0] * gy, gx * f.v[1], f.v[0] * f.v[1]}};
}
inline float sum(F4 a) { return (a.v[0] + a.v[2]) + (a.v[1] + a.v[3]); }
inline F4 pairs(const int16_t* a, const int16_t* b) {
    return {{static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(b[0]), static_cast<float>(b[1])}};
}
inline F4 pairs(const float* a, const float* b) { return {{a[0], a[1], b[0], b[1]}}; }

#endif

}  // namespace isImageSDK::vrFloat4
