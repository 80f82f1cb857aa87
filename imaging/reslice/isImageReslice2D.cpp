#include "imaging/reslice/isImageReslice2D.h"

#include "imaging/reslice/isInterpolator.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace isImageSDK {

namespace {

// Everything one pass needs, in voxel-index units.
struct PassGeometry {
    engine::Vec3 origin;  // output pixel (0, 0) of the middle layer
    engine::Vec3 du;      // one output column
    engine::Vec3 dv;      // one output row
    engine::Vec3 dn;      // one slab layer
    int width = 0, height = 0, layers = 1;
    int32_t mode = kSlabMax;
};

// Indices within this distance beyond the box still count as on its edge: the plane walk
// reaches the far edge through float arithmetic that may overshoot it by a few ulps.
constexpr float kEdgeSnap = 1e-3f;

inline float snapEdge(float c, float limit) {
    if (c < 0.0f && c > -kEdgeSnap) return 0.0f;
    if (c > limit && c < limit + kEdgeSnap) return limit;
    return c;
}

// True when a point lies where the sampler needs no checks, with a margin that covers the
// rounding of the row walk.
template <class Sampler>
inline bool inInterior(const Sampler& s, engine::Vec3 p) {
    const float lo = Sampler::interiorLow + 1e-3f;
    return p.x >= lo && p.y >= lo && p.z >= lo && p.x < s.interiorHigh(0) - 1e-3f && p.y < s.interiorHigh(1) - 1e-3f &&
           p.z < s.interiorHigh(2) - 1e-3f;
}

template <class T, class Sampler>
void resliceRows(const Sampler& sampler, const PassGeometry& g, int r0, int r1, T* dst, double* acc) {
    const float lx = sampler.indexLimit(0), ly = sampler.indexLimit(1), lz = sampler.indexLimit(2);
    const size_t W = static_cast<size_t>(g.width);
    // Row by row, every layer of a row before the next row: neighbouring layers read
    // neighbouring voxels, which are still in cache.
    for (int j = r0; j < r1; ++j) {
        for (int k = 0; k < g.layers; ++k) {
            // Layers centred on the plane: offsets -(c-1)/2 ... (c-1)/2 steps along the normal.
            const float off = static_cast<float>(k - g.layers / 2);
            const engine::Vec3 row = g.origin + g.dn * off + g.dv * static_cast<float>(j);
            T* out = dst + static_cast<size_t>(j) * W;
            double* a = acc ? acc + static_cast<size_t>(j) * W : nullptr;
            // A row whose two ends lie in the interior lies there whole (the interior is a
            // box): sample it without bounds checks.
            const engine::Vec3 last = row + g.du * static_cast<float>(g.width - 1);
            const bool interior = inInterior(sampler, row) && inInterior(sampler, last);
            for (int i = 0; i < g.width; ++i) {
                const float fi = static_cast<float>(i);
                T s;
                if (interior) {
                    s = sampler.sampleInterior(row.x + g.du.x * fi, row.y + g.du.y * fi, row.z + g.du.z * fi);
                } else {
                    const float u = snapEdge(row.x + g.du.x * fi, lx);
                    const float v = snapEdge(row.y + g.du.y * fi, ly);
                    const float w = snapEdge(row.z + g.du.z * fi, lz);
                    s = sampler.sampleIndex(u, v, w);
                }
                if (k == 0) {
                    if (a) a[i] = static_cast<double>(s);
                    else out[i] = s;
                } else if (a) {
                    a[i] += static_cast<double>(s);
                } else if (g.mode == kSlabMin) {
                    if (s < out[i]) out[i] = s;
                } else if (s > out[i]) {
                    out[i] = s;
                }
            }
        }
    }
    if (acc) {
        for (int j = r0; j < r1; ++j) {
            T* out = dst + static_cast<size_t>(j) * W;
            const double* a = acc + static_cast<size_t>(j) * W;
            for (size_t i = 0; i < W; ++i) out[i] = slabFinish<T>(a[i], g.layers, g.mode);
        }
    }
}

template <class T, class Sampler>
void runPass(const Sampler& sampler, const PassGeometry& g, T* dst, int threads) {
    std::vector<double> accBuf;
    double* acc = nullptr;
    if (g.layers > 1 && (g.mode == kSlabMean || g.mode == kSlabSum)) {
        accBuf.resize(static_cast<size_t>(g.width) * g.height);
        acc = accBuf.data();
    }
    if (threads <= 1 || g.height < 2) {
        resliceRows<T>(sampler, g, 0, g.height, dst, acc);
        return;
    }
    std::vector<std::thread> pool;
    const int per = (g.height + threads - 1) / threads;
    for (int t = 1; t < threads; ++t) {
        const int r0 = t * per, r1 = std::min(g.height, r0 + per);
        if (r0 >= r1) break;
        pool.emplace_back([&, r0, r1] { resliceRows<T>(sampler, g, r0, r1, dst, acc); });
    }
    resliceRows<T>(sampler, g, 0, std::min(per, g.height), dst, acc);
    for (auto& th : pool) th.join();
}

template <class T>
void resliceTyped(const isImageData& in, const PassGeometry& g, float background, int32_t interpolation, T* dst,
                  int threads) {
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
    slabThickness = 0.01f;
    return true;
}

void isImageReslice2D::setInputImage(isImageData* image) {
    isImageFilter::setInputImage(image);
    background = image && image->pixelType == kPixelS16 ? -1024.0f : 0.0f;
    setResliceAxes(engine::Mat4());
}

void isImageReslice2D::setResliceAxes(const engine::Mat4& axes) {
    resliceAxes = axes;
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
    if (!resliceAxes.inverse(inv)) return;
    const float ex = static_cast<float>(in->dimensions[0] - 1) * in->spacing[0];
    const float ey = static_cast<float>(in->dimensions[1] - 1) * in->spacing[1];
    const float ez = static_cast<float>(in->dimensions[2] - 1) * in->spacing[2];
    float minX = 1e10f, maxX = -1e10f, minY = 1e10f, maxY = -1e10f;
    for (int c = 0; c < 8; ++c) {
        engine::Vec3 p((c & 1) ? ex : 0.0f, (c & 2) ? ey : 0.0f, (c & 4) ? ez : 0.0f);
        engine::Vec3 q = inv.transformPoint(p);
        minX = std::min(minX, q.x);
        maxX = std::max(maxX, q.x);
        minY = std::min(minY, q.y);
        maxY = std::max(maxY, q.y);
    }
    resliceAxes = resliceAxes * engine::Mat4::translation(minX, minY, 0);

    float steps[3];
    for (int c = 0; c < 3; ++c) {
        const engine::Vec3 col = resliceAxes.column(c);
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
    if (!first || first->pixelType == kPixelRGB) return;
    isSliceInfo* rec = out->appendSlice(std::max(1, outputWidth), std::max(1, outputHeight), 1, stepX, stepY,
                                        first->pixelType, first->posture, first->headFeet, in->matrix * resliceAxes);
    if (!rec) return;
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
    rec->filePath.clear();
    rec->loaded = true;
}

void isImageReslice2D::produceContent(isImageData* in, isImageData* out) {
    if (!in || !out || !in->volume || !in->contiguous || !in->volumeBuffer) return;
    isSliceInfo* dst = out->sliceAt(0);
    if (!dst || !dst->pixels) return;
    PassGeometry g;
    const float inv[3] = {1.0f / in->spacing[0], 1.0f / in->spacing[1], 1.0f / in->spacing[2]};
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
        default:
            break;
    }
}

}  // namespace isImageSDK
