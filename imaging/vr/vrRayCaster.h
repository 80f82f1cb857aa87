// Everything one ray-casting pass needs, fixed by the renderer when the pass starts, and the
// caster that walks one range of its rays. Workers read the record and write only their own
// pixels and their own slots of `samples` and `cpuMs`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace isImageSDK {

// Compositing stops here: what is left of the ray can add less than one grey level.
inline constexpr float vrOpaqueAlpha = 1.0f - 1.0f / 255.0f;
// Trilinear fractions are quantised to the centres of this many cells per axis.
inline constexpr int vrWeightSteps = 50;
// A block exit closer than this (in samples) counts as not yet reached: a sample within the
// slack of the face may land in the block again and step once more, but none is skipped.
inline constexpr float vrExitSlack = 1e-3f;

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
    // Lighting (compositing only). A voxel difference v(i + 1) - v(i - 1) along axis a times
    // gradScale[a] is the gradient in values per mm; viewDir is the unit ray direction in
    // the volume's mm axes (the head light shines along it).
    bool shade;
    bool gradientOpacity;  // opacity times min(1, |gradient| * invGradientFull)
    float gradScale[3];
    float viewDir[3];
    float ambient, diffuse, specular;  // specular highlight to the power vrSpecularPower
    float invGradientFull;
    int32_t ny, nz;
};

// Exponent of the specular term (n . h)^p; a power of two, taken by squaring.
inline constexpr int vrSpecularPower = 16;

// Casts rays first .. first + count - 1 of `range` and records the samples taken.
void vrCastRays(vrRayPass& pass, int range);

// Whether passes may cast eight rays at once with AVX2 on processors that have it (the
// default); tests turn it off to compare both casters. Not for use while a pass runs.
void vrAllowWideCasting(bool allowed);
// True when the processor has AVX2 and FMA and wide casting is allowed.
bool vrWideCastingActive();
// The eight-ray caster behind vrCastRays: false, with nothing done, when it does not cover
// the pass (float voxels, maximum intensity, no AVX2, not allowed).
bool vrCastRaysWide(vrRayPass& pass, int range);

// Clips origin + t * step to a box; [t0, t1] narrows to the part inside.
inline bool vrClipRay(const vrRayPass& P, const float o[3], const float box[6], float& t0, float& t1) {
    for (int a = 0; a < 3; ++a) {
        if (P.stepZero[a]) {
            if (o[a] < box[2 * a] || o[a] > box[2 * a + 1]) return false;
            continue;
        }
        float ta = (box[2 * a] - o[a]) * P.invStep[a];
        float tb = (box[2 * a + 1] - o[a]) * P.invStep[a];
        if (ta > tb) {
            const float t = ta;
            ta = tb;
            tb = t;
        }
        t0 = ta > t0 ? ta : t0;
        t1 = tb < t1 ? tb : t1;
    }
    return t0 <= t1;
}

// Sets up ray r of the region: its pixel, its number of samples in the clip box (0 when it
// meets the volume but not the box: the pixel stays black) and its first sample position.
// A ray that misses the volume gets the background at once and returns false.
inline bool vrStartRay(const vrRayPass& P, int64_t r, uint8_t*& px, int& n, float start[3]) {
    const int row = P.regionMinY + static_cast<int>(r / P.regionW);
    const int col = P.regionMinX + static_cast<int>(r % P.regionW);
    px = P.image + (static_cast<size_t>(row) * static_cast<size_t>(P.outW) + static_cast<size_t>(col)) * 3;
    const float fc = static_cast<float>(col), fr = static_cast<float>(row);
    const float o[3] = {P.topLeft[0] + P.colStep[0] * fc + P.rowStep[0] * fr,
                        P.topLeft[1] + P.colStep[1] * fc + P.rowStep[1] * fr,
                        P.topLeft[2] + P.colStep[2] * fc + P.rowStep[2] * fr};
    float t0 = 0.0f, t1 = P.maxT;
    n = 0;
    if (!vrClipRay(P, o, P.volBox, t0, t1)) {
        px[0] = P.background[0];
        px[1] = P.background[1];
        px[2] = P.background[2];
        return false;
    }
    if (!P.clipEmpty && vrClipRay(P, o, P.clipBox, t0, t1)) {
        // Every sample position from the entry up to 0.01 before the exit.
        const float len = t1 - t0 - P.endMargin;
        n = len >= 0.0f ? static_cast<int>(len) + 1 : 0;
    }
    for (int a = 0; a < 3; ++a) start[a] = o[a] + P.step[a] * t0 + P.nudge[a] + P.offset;
    return true;
}

}  // namespace isImageSDK
