/*
 * Resamples a volume on an arbitrary plane, optionally combining a slab of parallel layers, with
 * trilinear or tricubic interpolation. resliceAxes holds the plane's two in-plane directions, its
 * normal and its origin in the volume's millimetre frame. computeExtent moves that origin to the
 * corner of the volume's projected bounding box and derives the output size and step lengths,
 * which executeStructure uses to allocate the single output record. produceContent converts the
 * axes into voxel-index steps (PassGeometry), and runPass fills rows on one or more threads
 * through sampleRow. Each row splits into checked border pixels and an unchecked interior run,
 * which has an AVX2 path for 16-bit linear sampling.
 */
#include "imaging/reslice/isImageReslice2D.h"

#include "imaging/reslice/isInterpolator.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <type_traits>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace isImageSDK {

namespace {

// Everything one pass needs, in voxel-index units.
struct PassGeometry {
    engine::Vec3 origin;  // output pixel (0, 0) of the middle layer
    engine::Vec3 du;      // one output column
    engine::Vec3 dv;      // one output row
    engine::Vec3 dn;      // one slab layer
    // width and height are the output's columns and rows; layers is the slab count, at least 1.
    int width = 0, height = 0, layers = 1;
    int32_t mode = kSlabMax;
};

// Indices within this distance beyond the box still count as on its edge: the plane walk
// reaches the far edge through float arithmetic that may overshoot it by a few ulps.
constexpr float kEdgeSnap = 1e-3f;

// Example with limit 511: 511.0004 → 511 and -0.0002 → 0, while -0.5 is passed on unchanged to
// sampleIndex.
inline float snapEdge(float c, float limit) {
    if (c < 0.0f && c > -kEdgeSnap) return 0.0f;
    if (c > limit && c < limit + kEdgeSnap) return limit;
    return c;
}

// True when a point lies where the sampler needs no checks, with a margin that covers the
// rounding of the row walk.
template <class Sampler>
inline bool inInterior(const Sampler& s, engine::Vec3 p) {
    // Both bounds are shrunk by 1e-3, so points within rounding distance of the border take the
    // checked path.
    const float lo = Sampler::interiorLow + 1e-3f;
    return p.x >= lo && p.y >= lo && p.z >= lo && p.x < s.interiorHigh(0) - 1e-3f && p.y < s.interiorHigh(1) - 1e-3f &&
           p.z < s.interiorHigh(2) - 1e-3f;
}

// The pixels [i0, i1) of a row (points row + du * i, i < width) that lie in the sampler's
// interior. The interior is a box and the row a line, so they form one run; its ends are
// found on the line and then checked with the same arithmetic the walk uses.
template <class Sampler>
void interiorRun(const Sampler& s, engine::Vec3 row, engine::Vec3 du, int width, int& i0, int& i1) {
    // Each axis narrows [lo, hi) to the i with mn <= r + d * i < mx. Example: r = -2.5, d = 1, mn
    // = 0.001, mx = 9.999 → t0 = 2.501, t1 = 12.499 → i in [3, 13).
    double lo = 0, hi = width;  // i in [lo, hi)
    const float r[3] = {row.x, row.y, row.z}, d[3] = {du.x, du.y, du.z};
    for (int a = 0; a < 3 && lo < hi; ++a) {
        const double mn = Sampler::interiorLow + 1e-3, mx = s.interiorHigh(a) - 1e-3;
        if (d[a] == 0.0f) {
            // A row that does not move along this axis is either inside on it for every pixel or
            // for none; outside empties the run.
            if (!(r[a] >= mn && r[a] < mx)) hi = lo;
            continue;
        }
        double t0 = (mn - r[a]) / d[a], t1 = (mx - r[a]) / d[a];
        // A negative step reverses the bounds.
        if (t0 > t1) std::swap(t0, t1);
        lo = std::max(lo, std::ceil(t0));
        hi = std::min(hi, std::floor(t1) + 1.0);
    }
    // Clamping before the cast keeps 0 <= i0 <= i1 <= width, even for an empty run or huge bounds.
    i0 = static_cast<int>(std::clamp(lo, 0.0, static_cast<double>(width)));
    i1 = static_cast<int>(std::clamp(hi, static_cast<double>(i0), static_cast<double>(width)));
    auto at = [&](int i) {
        const float fi = static_cast<float>(i);
        return engine::Vec3(row.x + du.x * fi, row.y + du.y * fi, row.z + du.z * fi);
    };
    while (i0 < i1 && !inInterior(s, at(i0))) ++i0;
    while (i1 > i0 && !inInterior(s, at(i1 - 1))) --i1;
}

#if defined(__x86_64__)
// The helpers are compiled for AVX2 and forced inline so that trilinearRun16, also an AVX2 target,
// can call them.
#define TW_AVX2 __attribute__((target("avx2"), always_inline)) inline

// The two 16-bit voxels of each 32-bit lane (a voxel and its right neighbour) as floats.
template <class T>
TW_AVX2 void splitPairs(__m256i g, __m256& v0, __m256& v1) {
    // Signed: shifting left and then arithmetically right by 16 sign-extends the low half (voxel
    // x), and one arithmetic shift right sign-extends the high half (voxel x + 1). Unsigned uses a
    // mask and a logical shift.
    if constexpr (std::is_signed_v<T>) {
        v0 = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(g, 16), 16));
        v1 = _mm256_cvtepi32_ps(_mm256_srai_epi32(g, 16));
    } else {
        v0 = _mm256_cvtepi32_ps(_mm256_and_si256(g, _mm256_set1_epi32(0xFFFF)));
        v1 = _mm256_cvtepi32_ps(_mm256_srli_epi32(g, 16));
    }
}

TW_AVX2 __m256 bilinear8(__m256 wx0, __m256 fx, __m256 wy0, __m256 fy, __m256 a0, __m256 a1, __m256 a2, __m256 a3) {
    // Interpolates along x within each row pair, then along y between the two results.
    const __m256 top = _mm256_add_ps(_mm256_mul_ps(wx0, a0), _mm256_mul_ps(fx, a1));
    const __m256 bottom = _mm256_add_ps(_mm256_mul_ps(wx0, a2), _mm256_mul_ps(fx, a3));
    return _mm256_add_ps(_mm256_mul_ps(wy0, top), _mm256_mul_ps(fy, bottom));
}

// Trilinear samples of 16-bit voxels for pixels [i0, i1) of an interior run, eight at a time
// with AVX2 gathers (one 32-bit load fetches a voxel and its neighbour along the row). The
// arithmetic is the scalar sampler's, operation for operation (no fused multiply-add), so
// both give the same values. Returns the first pixel left for the scalar loop.
template <class T>
__attribute__((target("avx2"))) int trilinearRun16(const CTriLinear<T>& s, engine::Vec3 row, engine::Vec3 du, int i0,
                                                   int i1, T* out) {
    static_assert(sizeof(T) == 2);
    // Reading through 32-bit pointers with scale 2 makes each gather offset a voxel index in
    // 16-bit units; each fetch returns that voxel and its x neighbour.
    const int* base = reinterpret_cast<const int*>(s.data);
    const __m256i dy = _mm256_set1_epi32(s.dims[0]);
    const __m256i dz = _mm256_set1_epi32(s.dims[0] * s.dims[1]);
    const __m256 lane = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 rx = _mm256_set1_ps(row.x), ry = _mm256_set1_ps(row.y), rz = _mm256_set1_ps(row.z);
    const __m256 ux = _mm256_set1_ps(du.x), uy = _mm256_set1_ps(du.y), uz = _mm256_set1_ps(du.z);
    const __m256 one = _mm256_set1_ps(1.0f);
    int i = i0;
    for (; i + 8 <= i1; i += 8) {
        // Lane l handles pixel i + l at row + du * (i + l), the same expression the scalar loop
        // uses.
        const __m256 fi = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(i)), lane);
        const __m256 u = _mm256_add_ps(rx, _mm256_mul_ps(ux, fi));
        const __m256 v = _mm256_add_ps(ry, _mm256_mul_ps(uy, fi));
        const __m256 w = _mm256_add_ps(rz, _mm256_mul_ps(uz, fi));
        const __m256i x0 = _mm256_cvttps_epi32(u), y0 = _mm256_cvttps_epi32(v), z0 = _mm256_cvttps_epi32(w);
        const __m256 fx = _mm256_sub_ps(u, _mm256_cvtepi32_ps(x0));
        const __m256 fy = _mm256_sub_ps(v, _mm256_cvtepi32_ps(y0));
        const __m256 fz = _mm256_sub_ps(w, _mm256_cvtepi32_ps(z0));
        // idx = z * nx * ny + y * nx + x, the voxel at the truncated corner; fx, fy and fz are the
        // fractional weights.
        const __m256i idx =
            _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(z0, dz), _mm256_mullo_epi32(y0, dy)), x0);
        const __m256i idz = _mm256_add_epi32(idx, dz);
        __m256 p0, p1, p2, p3, q0, q1, q2, q3;
        // Four gathers fetch the eight corners: rows y and y + 1 of slice z, then the same rows of
        // slice z + 1.
        splitPairs<T>(_mm256_i32gather_epi32(base, idx, 2), p0, p1);
        splitPairs<T>(_mm256_i32gather_epi32(base, _mm256_add_epi32(idx, dy), 2), p2, p3);
        splitPairs<T>(_mm256_i32gather_epi32(base, idz, 2), q0, q1);
        splitPairs<T>(_mm256_i32gather_epi32(base, _mm256_add_epi32(idz, dy), 2), q2, q3);
        const __m256 wx0 = _mm256_sub_ps(one, fx), wy0 = _mm256_sub_ps(one, fy), wz0 = _mm256_sub_ps(one, fz);
        const __m256 a = bilinear8(wx0, fx, wy0, fy, p0, p1, p2, p3);
        const __m256 b = bilinear8(wx0, fx, wy0, fy, q0, q1, q2, q3);
        const __m256 sum = _mm256_add_ps(_mm256_mul_ps(wz0, a), _mm256_mul_ps(fz, b));
        // A weighted mean of 16-bit values stays in range: truncate and pack.
        const __m256i t = _mm256_cvttps_epi32(sum);
        __m256i packed;
        if constexpr (std::is_signed_v<T>) packed = _mm256_packs_epi32(t, t);
        else packed = _mm256_packus_epi32(t, t);
        // After packing, pixels i..i+3 sit in qword 0 and pixels i+4..i+7 in qword 2. The control
        // 0x08 moves qword 2 into qword 1, so one 128-bit store writes all eight.
        packed = _mm256_permute4x64_epi64(packed, 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(packed));
    }
    // A remainder of fewer than eight pixels is left to the scalar loop, which starts here.
    return i;
}

bool haveAvx2() {
    // The CPU is checked once and the answer cached; a function-local static is initialised only
    // once, even with several threads.
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

// Samples pixels [0, width) of one row (one layer) into out.
template <class T, class Sampler>
void sampleRow(const Sampler& sampler, engine::Vec3 row, engine::Vec3 du, int width, T* out) {
    // Pixels before i0 and from i1 on go through snapEdge and the checked sampleIndex; the run
    // between uses sampleInterior without checks.
    const float lx = sampler.indexLimit(0), ly = sampler.indexLimit(1), lz = sampler.indexLimit(2);
    int i0 = 0, i1 = 0;
    interiorRun(sampler, row, du, width, i0, i1);
    auto checked = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const float fi = static_cast<float>(i);
            const float u = snapEdge(row.x + du.x * fi, lx);
            const float v = snapEdge(row.y + du.y * fi, ly);
            const float w = snapEdge(row.z + du.z * fi, lz);
            out[i] = sampler.sampleIndex(u, v, w);
        }
    };
    checked(0, i0);
    int i = i0;
#if defined(__x86_64__)
    // Only 16-bit trilinear sampling has a vector path; other types and tricubic use the scalar
    // loop.
    if constexpr (sizeof(T) == 2 && std::is_same_v<Sampler, CTriLinear<T>>) {
        // Gathers index in 32 bits.
        if (haveAvx2() && static_cast<int64_t>(sampler.dims[0]) * sampler.dims[1] * sampler.dims[2] < (1ll << 30))
            i = trilinearRun16<T>(sampler, row, du, i0, i1, out);
    }
#endif
    for (; i < i1; ++i) {
        const float fi = static_cast<float>(i);
        out[i] = sampler.sampleInterior(row.x + du.x * fi, row.y + du.y * fi, row.z + du.z * fi);
    }
    checked(i1, width);
}

template <class T, class Sampler>
void resliceRows(const Sampler& sampler, const PassGeometry& g, int r0, int r1, T* dst, double* acc,
                 std::vector<T>& layer) {
    // layer is a scratch row reused across rows and calls, so each thread allocates it once.
    const size_t W = static_cast<size_t>(g.width);
    layer.resize(W);
    T* tmp = layer.data();
    // Row by row, every layer of a row before the next row: neighbouring layers read
    // neighbouring voxels, which are still in cache.
    for (int j = r0; j < r1; ++j) {
        T* out = dst + static_cast<size_t>(j) * W;
        double* a = acc ? acc + static_cast<size_t>(j) * W : nullptr;
        for (int k = 0; k < g.layers; ++k) {
            // Layers centred on the plane: offsets -(c-1)/2 ... (c-1)/2 steps along the normal.
            const float off = static_cast<float>(k - g.layers / 2);
            const engine::Vec3 row = g.origin + g.dn * off + g.dv * static_cast<float>(j);
            // Without an accumulator, layer 0 is sampled straight into the output row and later
            // layers are folded in with min, or with max for any other mode.
            if (k == 0 && !a) {
                sampleRow<T>(sampler, row, g.du, g.width, out);
                continue;
            }
            sampleRow<T>(sampler, row, g.du, g.width, tmp);
            if (a) {
                // The first layer sets the accumulator, so acc needs no clearing beforehand.
                if (k == 0) {
                    for (size_t i = 0; i < W; ++i) a[i] = static_cast<double>(tmp[i]);
                } else {
                    for (size_t i = 0; i < W; ++i) a[i] += static_cast<double>(tmp[i]);
                }
            } else if (g.mode == kSlabMin) {
                for (size_t i = 0; i < W; ++i) out[i] = std::min(out[i], tmp[i]);
            } else {
                for (size_t i = 0; i < W; ++i) out[i] = std::max(out[i], tmp[i]);
            }
        }
        // After all layers, slabFinish gets each total and the layer count and writes the output
        // sample.
        if (a)
            for (size_t i = 0; i < W; ++i) out[i] = slabFinish<T>(a[i], g.layers, g.mode);
    }
}

template <class T, class Sampler>
void runPass(const Sampler& sampler, const PassGeometry& g, T* dst, int threads) {
    std::vector<double> accBuf;
    double* acc = nullptr;
    // The double accumulator is needed only for mean and sum over more than one layer. It covers
    // the whole image, and each row writes only its own part, so threads never share entries.
    if (g.layers > 1 && (g.mode == kSlabMean || g.mode == kSlabSum)) {
        accBuf.resize(static_cast<size_t>(g.width) * g.height);
        acc = accBuf.data();
    }
    // One thread, or an image of fewer than two rows, runs inline without spawning threads.
    if (threads <= 1 || g.height < 2) {
        std::vector<T> layer;
        resliceRows<T>(sampler, g, 0, g.height, dst, acc, layer);
        return;
    }
    // Rows are handed out in small bands, so a thread whose rows lie mostly outside the
    // volume (cheap) takes more of them.
    constexpr int kBand = 8;
    std::atomic<int> next{0};
    auto work = [&] {
        std::vector<T> layer;
        // fetch_add hands out start rows 0, 8, 16, and so on; a thread stops once its start is
        // past the last row. For height 20 the bands are [0,8), [8,16) and [16,20).
        for (int r0; (r0 = next.fetch_add(kBand)) < g.height;)
            resliceRows<T>(sampler, g, r0, std::min(g.height, r0 + kBand), dst, acc, layer);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    // The calling thread works too, so only threads - 1 extra threads are started, and all are
    // joined before returning.
    work();
    for (auto& th : pool) th.join();
}

template <class T>
void resliceTyped(const isImageData& in, const PassGeometry& g, float background, int32_t interpolation, T* dst,
                  int threads) {
    // The volume must lie in one contiguous buffer, which produceContent checks. Any interpolation
    // other than cubic uses the trilinear sampler.
    const T* buf = reinterpret_cast<const T*>(in.volumeBuffer);
    if (interpolation == kInterpCubic) {
        CTriCubic<T> s;
        s.setVolume(in.dimensions, in.spacing, buf, background);
        runPass<T>(s, g, dst, threads);
    } else {
        CTriLinear<T> s;
        s.setVolume(in.dimensions, in.spacing, buf, background);
        runPass<T>(s, g, dst, threads);
    }
}

}  // namespace

// On success the object is returned; if init fails, it is released and null is returned.
isImageReslice2D* isImageReslice2D::create() {
    auto* p = new isImageReslice2D();
    if (!p->init()) {
        p->release();
        return nullptr;
    }
    return p;
}

bool isImageReslice2D::init() {
    if (!isImageFilter::init()) return false;
    outputWidth = outputHeight = 1;
    stepX = stepY = slabStep = 1;
    interpolation = kInterpLinear;
    resliceAxes = engine::Mat4();
    background = 0;
    slabMode = kSlabMax;
    slabCount = 1;
    baseStep = 1;
    // The default 0.01 mm gives k = 0 for any step above 0.005 mm, so the slab is a single layer.
    slabThickness = 0.01f;
    return true;
}

void isImageReslice2D::setInputImage(isImageData* image) {
    isImageFilter::setInputImage(image);
    // S16 input gets -1024 and other types 0, handed to the sampler's setVolume. Resetting the
    // axes to identity recomputes the extent for the new input.
    background = image && image->pixelType == kPixelS16 ? -1024.0f : 0.0f;
    setResliceAxes(engine::Mat4());
}

void isImageReslice2D::setResliceAxes(const engine::Mat4& axes) {
    resliceAxes = axes;
    // computeExtent rewrites resliceAxes by shifting its origin, so the stored axes differ from
    // the argument.
    computeExtent();
    modified = contentModified = true;
}

void isImageReslice2D::setSlabMode(int32_t mode) {
    if (mode == slabMode) return;
    slabMode = mode;
    contentModified = true;
}

void isImageReslice2D::setInterpolation(int32_t mode) {
    if (mode == interpolation) return;
    interpolation = mode;
    contentModified = true;
}

void isImageReslice2D::setSlabThickness(float mm) {
    slabThickness = mm;
    // Example with baseStep 1 mm: mm = 5 → k = 2 → slabCount 5, slabStep = 5 / 4 = 1.25, so the
    // outer layers sit at ±2.5 mm. When k is zero, negative, huge or NaN, one layer is kept; its
    // offset is 0, so slabStep is unused.
    const float b = baseStep > 0 ? baseStep : 1.0f;
    const double k = std::trunc(static_cast<double>(mm) / (2.0 * b));
    if (k > 0 && k <= 1073741824.0) {
        slabCount = static_cast<int32_t>(2 * k + 1);
        slabStep = static_cast<float>(mm / (2.0 * k));
    } else {
        slabCount = 1;
    }
    contentModified = true;
}

void isImageReslice2D::computeExtent() {
    isImageData* in = inputImage;
    if (!in || !in->volume) return;
    engine::Mat4 inv;
    // A singular axes matrix leaves the size and steps unchanged.
    if (!resliceAxes.inverse(inv)) return;
    const float ex = static_cast<float>(in->dimensions[0] - 1) * in->spacing[0];
    const float ey = static_cast<float>(in->dimensions[1] - 1) * in->spacing[1];
    const float ez = static_cast<float>(in->dimensions[2] - 1) * in->spacing[2];
    float minX = 1e10f, maxX = -1e10f, minY = 1e10f, maxY = -1e10f;
    // Projects the eight corners of the volume box (in millimetres, from voxel 0 to the last
    // voxel) into plane coordinates to find the in-plane extent.
    for (int c = 0; c < 8; ++c) {
        engine::Vec3 p((c & 1) ? ex : 0.0f, (c & 2) ? ey : 0.0f, (c & 4) ? ez : 0.0f);
        engine::Vec3 q = inv.transformPoint(p);
        minX = std::min(minX, q.x);
        maxX = std::max(maxX, q.x);
        minY = std::min(minY, q.y);
        maxY = std::max(maxY, q.y);
    }
    // Moves the plane origin to the projected minimum, so output pixel (0, 0) is the box's lowest
    // in-plane corner.
    resliceAxes = resliceAxes * engine::Mat4::translation(minX, minY, 0);

    float steps[3];
    for (int c = 0; c < 3; ++c) {
        const engine::Vec3 col = resliceAxes.column(c);
        // Converts each axis to voxels per millimetre; the step is the length that moves one voxel
        // along the dominant axis. With spacing (0.5, 0.5, 2), axis (1, 0, 0) gives comp (2, 0, 0)
        // and a 0.5 mm step, while axis (0, 0, 1) gives comp (0, 0, 0.5) and a 2 mm step.
        const float comp[3] = {col.x / in->spacing[0], col.y / in->spacing[1], col.z / in->spacing[2]};
        float L = comp[0];
        for (int a = 1; a < 3; ++a)
            if (std::fabs(comp[a]) > std::fabs(L)) L = comp[a];
        steps[c] = std::fabs(L) > 0 ? col.length() / std::fabs(L) : 1.0f;
    }
    stepX = steps[0];
    stepY = steps[1];
    slabStep = baseStep = steps[2];
    // Samples at 0, step, ..., the far edge of the box: extent / step intervals, plus one.
    outputWidth = static_cast<int32_t>((maxX - minX) / stepX + 0.5f) + 1;
    outputHeight = static_cast<int32_t>((maxY - minY) / stepY + 0.5f) + 1;
    // Reapplies the stored thickness against the new baseStep.
    setSlabThickness(slabThickness);
    modified = contentModified = true;
}

void isImageReslice2D::executeStructure() {
    isImageData* out = getOutputImage();
    out->clearSlices();
    out->resetGeometry();
    isImageData* in = inputImage;
    if (!in || !in->volume) return;
    const isSliceInfo* first = in->sliceAt(0);
    // RGB volumes get no output record.
    if (!first || first->pixelType == kPixelRGB) return;
    // The record's matrix composes the volume's matrix with the axes, placing the plane in world
    // space.
    isSliceInfo* rec = out->appendSlice(std::max(1, outputWidth), std::max(1, outputHeight), 1, stepX, stepY,
                                        first->pixelType, first->posture, first->headFeet, in->matrix * resliceAxes);
    if (!rec) return;
    // copyValuesFrom takes the first slice's values, so the values appendSlice set are saved here
    // and restored after.
    uint8_t* pixels = rec->pixels;
    const engine::Mat4 m = rec->matrix;
    const int w = rec->columns, h = rec->rows;
    rec->copyValuesFrom(*first);
    rec->pixels = pixels;
    rec->columns = w;
    rec->rows = h;
    rec->frames = 1;
    rec->spacingX = stepX;
    rec->spacingY = stepY;
    rec->matrix = m;
    // The record has no source file and is marked loaded, since its pixels are computed here.
    rec->filePath.clear();
    rec->loaded = true;
}

void isImageReslice2D::produceContent(isImageData* in, isImageData* out) {
    // Only a volume held in one contiguous buffer is resampled; any other input leaves the output
    // untouched.
    if (!in || !out || !in->volume || !in->contiguous || !in->volumeBuffer) return;
    isSliceInfo* dst = out->sliceAt(0);
    if (!dst || !dst->pixels) return;
    PassGeometry g;
    const float inv[3] = {1.0f / in->spacing[0], 1.0f / in->spacing[1], 1.0f / in->spacing[2]};
    // Millimetres become voxel indices by dividing by the spacing, so the samplers step in index
    // units.
    auto toIndex = [&inv](engine::Vec3 v) { return engine::Vec3(v.x * inv[0], v.y * inv[1], v.z * inv[2]); };
    const engine::Vec3 u = resliceAxes.column(0), v = resliceAxes.column(1), n = resliceAxes.column(2);
    g.origin = toIndex(resliceAxes.column(3));
    g.du = toIndex(u * stepX);
    g.dv = toIndex(v * stepY);
    g.dn = toIndex(n * slabStep);
    g.width = dst->columns;
    g.height = dst->rows;
    g.layers = std::max(1, slabCount);
    g.mode = slabMode;
    // A positive threadCount is used as given. Otherwise work = width * height * layers, times 8
    // for cubic, and work of at least 65536 gets up to two threads; for example, 256 x 256 x 1
    // linear gives min(hardware threads, 2).
    int threads = threadCount;
    if (threads <= 0) {
        const double work = static_cast<double>(g.width) * g.height * g.layers * (interpolation == kInterpCubic ? 8 : 1);
        const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
        threads = work >= 65536.0 ? static_cast<int>(std::min(hw, 2u)) : 1;
    }
    switch (in->pixelType) {
        case kPixelU8:
            resliceTyped<uint8_t>(*in, g, background, interpolation, dst->pixels, threads);
            break;
        case kPixelS16:
            resliceTyped<int16_t>(*in, g, background, interpolation, reinterpret_cast<int16_t*>(dst->pixels), threads);
            break;
        case kPixelU16:
            resliceTyped<uint16_t>(*in, g, background, interpolation, reinterpret_cast<uint16_t*>(dst->pixels),
                                   threads);
            break;
        case kPixelF32:
            resliceTyped<float>(*in, g, background, interpolation, reinterpret_cast<float*>(dst->pixels), threads);
            break;
        // RGB and other pixel types leave the output pixels unchanged.
        default:
            break;
    }
}

}  // namespace isImageSDK
