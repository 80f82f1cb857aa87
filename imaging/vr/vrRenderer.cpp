#include "imaging/vr/vrRenderer.h"

#include "engine/Log.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isTypes.h"
#include "imaging/vr/CRayCastingThread.h"
#include "imaging/vr/vrSpaceLeaping.h"
#include "imaging/vr/vrSpaceLeapingFloat.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <type_traits>

namespace isImageSDK {

using engine::Mat4;
using engine::Vec3;

// Everything one pass needs, fixed when the pass starts: workers read only this.
struct vrRenderer::Pass {
    float topLeft[3];    // ray origin of output pixel (0, 0), voxel units
    float colStep[3];    // origin change from one column to the next
    float rowStep[3];    // origin change from one row to the next (downwards)
    float step[3];       // one sample step, voxel units
    float nudge[3];      // start nudge along the ray
    float invStep[3];    // 1 / step per axis (0 where the step is 0)
    bool stepZero[3];
    float blockSign[3];  // +1, -1 or 0: which block face the ray leaves through
    float blockEdge[3];  // 4 for rays moving up an axis, 0 otherwise
    float blockFar[3];   // huge for axes the ray does not move along
    float invAbsStep[3];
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
    const float* transfer;  // entry of stored value 0 (signed 16-bit compositing)
    const float* grey;      // 256 x (alpha, R, G, B) by grey index
    float low, scale;
    const void* reach;
    int32_t blocksX, blockStrideZ;
    const void* voxels;
    int32_t nx, sliceSize;
    const float* weights;
    float cellFraction[vrRenderer::kWeightSteps + 1];  // centre of each quantisation cell
    const std::atomic<uint8_t>* cancel;
    int32_t mode;
    bool trilinear;
    int32_t kind;
};

namespace {

constexpr float kHuge = 1e30f;

// Clips origin + t * step to a box; [t0, t1] narrows to the part inside.
inline bool clipToBox(const vrRenderer::Pass& P, const float o[3], const float box[6], float& t0, float& t1);

// Samples one position: nearest voxel (truncating p) or trilinear with quantised weights.
// 16-bit volumes sample whole numbers (int32_t), float volumes floats.
template <class T>
using SampleType = std::conditional_t<std::is_same_v<T, int16_t>, int32_t, float>;

template <class T, bool Tri>
inline SampleType<T> sampleAt(const vrRenderer::Pass& P, const T* vox, float sx, float sy, float sz) {
    const int ix = static_cast<int>(sx), iy = static_cast<int>(sy), iz = static_cast<int>(sz);
    const T* p = vox + (ix + iy * P.nx + iz * P.sliceSize);
    if constexpr (!Tri) {
        return p[0];
    } else {
        // Quantised fractions: the weights of the table's cell, computed in registers with
        // the table's own expressions (the 4 MB table itself would miss the cache).
        const float fx = P.cellFraction[static_cast<int>((sx - static_cast<float>(ix)) * vrRenderer::kWeightSteps)];
        const float fy = P.cellFraction[static_cast<int>((sy - static_cast<float>(iy)) * vrRenderer::kWeightSteps)];
        const float fz = P.cellFraction[static_cast<int>((sz - static_cast<float>(iz)) * vrRenderer::kWeightSteps)];
        const float gx = 1 - fx, gy = 1 - fy, gz = 1 - fz;
        const int nx = P.nx, ss = P.sliceSize;
        float v = static_cast<float>(p[0]) * (gz * gy * gx) + static_cast<float>(p[1]) * (gz * gy * fx) +
                  static_cast<float>(p[nx]) * (gz * fy * gx) + static_cast<float>(p[nx + 1]) * (gz * fy * fx) +
                  static_cast<float>(p[ss]) * (fz * gy * gx) + static_cast<float>(p[ss + 1]) * (fz * gy * fx) +
                  static_cast<float>(p[ss + nx]) * (fz * fy * gx) + static_cast<float>(p[ss + nx + 1]) * (fz * fy * fx);
        // 16-bit volumes sample 16-bit values: to the nearest, so that a uniform region keeps
        // its value whatever the rounding of the weights (the shift keeps the cast a floor).
        if constexpr (std::is_same_v<T, int16_t>) return static_cast<int32_t>(v + 32768.5f) - 32768;
        else return v;
    }
}

template <class T, bool Tri, bool Mip>
void castRays(vrRenderer::Pass& P, int range) {
    const T* vox = static_cast<const T*>(P.voxels);
    const T* reach = static_cast<const T*>(P.reach);
    const int bX = P.blocksX, bXY = P.blockStrideZ;
    const float low = P.low, scale = P.scale;
    int64_t samples = 0;
    const int64_t end = P.first[range] + P.count[range];
    for (int64_t r = P.first[range]; r < end; ++r) {
        if (P.cancel->load(std::memory_order_relaxed)) break;
        const int row = P.regionMinY + static_cast<int>(r / P.regionW);
        const int col = P.regionMinX + static_cast<int>(r % P.regionW);
        uint8_t* px = P.image + (static_cast<size_t>(row) * static_cast<size_t>(P.outW) + static_cast<size_t>(col)) * 3;
        const float fc = static_cast<float>(col), fr = static_cast<float>(row);
        const float o[3] = {P.topLeft[0] + P.colStep[0] * fc + P.rowStep[0] * fr,
                            P.topLeft[1] + P.colStep[1] * fc + P.rowStep[1] * fr,
                            P.topLeft[2] + P.colStep[2] * fc + P.rowStep[2] * fr};
        float t0 = 0.0f, t1 = P.maxT;
        if (!clipToBox(P, o, P.volBox, t0, t1)) {
            px[0] = P.background[0];
            px[1] = P.background[1];
            px[2] = P.background[2];
            continue;
        }
        // The ray meets the volume: what follows is black unless a sample says otherwise.
        int n = 0;
        if (!P.clipEmpty && clipToBox(P, o, P.clipBox, t0, t1)) {
            // Every sample position from the entry up to 0.01 before the exit.
            const float len = t1 - t0 - P.endMargin;
            n = len >= 0.0f ? static_cast<int>(len) + 1 : 0;
        }
        const float s0[3] = {o[0] + P.step[0] * t0 + P.nudge[0] + P.offset,
                             o[1] + P.step[1] * t0 + P.nudge[1] + P.offset,
                             o[2] + P.step[2] * t0 + P.nudge[2] + P.offset};
        float A = 0.0f, R = 0.0f, G = 0.0f, B = 0.0f;
        float m = -10000000.0f;
        float sx = s0[0], sy = s0[1], sz = s0[2];
        int i = 0;
        while (i < n) {
            const int ix = static_cast<int>(sx), iy = static_cast<int>(sy), iz = static_cast<int>(sz);
            // Samples still inside this block (at least one): where the ray leaves its faces.
            float k = static_cast<float>(n - i);
            const float kx = P.blockSign[0] * (static_cast<float>(ix & ~3) + P.blockEdge[0] - sx) * P.invAbsStep[0] + P.blockFar[0];
            const float ky = P.blockSign[1] * (static_cast<float>(iy & ~3) + P.blockEdge[1] - sy) * P.invAbsStep[1] + P.blockFar[1];
            const float kz = P.blockSign[2] * (static_cast<float>(iz & ~3) + P.blockEdge[2] - sz) * P.invAbsStep[2] + P.blockFar[2];
            k = std::min(std::min(k, kx), std::min(ky, kz));
            int kk = static_cast<int>(k);
            if (kk < 1) kk = 1;
            const float blockTop = static_cast<float>(reach[(ix >> 2) + (iy >> 2) * bX + (iz >> 2) * bXY]);
            const bool empty = Mip ? (blockTop < low || blockTop <= m) : blockTop < low;
            if (!empty) {
                samples += kk;
                for (int j = 0; j < kk; ++j) {
                    const SampleType<T> v = sampleAt<T, Tri>(P, vox, sx, sy, sz);
                    if constexpr (Mip) {
                        const float fv = static_cast<float>(v);
                        m = fv > m ? fv : m;
                    } else {
                        const float* e;
                        if constexpr (std::is_same_v<T, int16_t>) {
                            e = P.transfer + v * 4;
                        } else {
                            float g = (v - low) * scale + 0.5f;
                            g = g > 0.0f ? (g < 255.0f ? g : 255.0f) : 0.0f;
                            e = P.grey + static_cast<int>(g) * 4;
                        }
                        const float a = e[0];
                        if (a > 0.0f) {
                            const float w = (1.0f - A) * a;
                            A += w;
                            R += w * e[1];
                            G += w * e[2];
                            B += w * e[3];
                            if (A >= vrRenderer::kOpaqueAlpha) {
                                i = n;
                                break;
                            }
                        }
                    }
                    sx += P.step[0];
                    sy += P.step[1];
                    sz += P.step[2];
                }
                if (i >= n) break;
            }
            i += kk;
            // Re-anchor on the first sample so the block walk never drifts.
            const float fi = static_cast<float>(i);
            sx = s0[0] + P.step[0] * fi;
            sy = s0[1] + P.step[1] * fi;
            sz = s0[2] + P.step[2] * fi;
        }
        if constexpr (Mip) {
            float g = (m - low) * scale;
            g = g > 0.0f ? (g < 255.0f ? g : 255.0f) : 0.0f;
            const float* e = P.grey + static_cast<int>(g) * 4;
            px[0] = static_cast<uint8_t>(e[1]);
            px[1] = static_cast<uint8_t>(e[2]);
            px[2] = static_cast<uint8_t>(e[3]);
        } else {
            px[0] = static_cast<uint8_t>(std::min(R, 255.0f));
            px[1] = static_cast<uint8_t>(std::min(G, 255.0f));
            px[2] = static_cast<uint8_t>(std::min(B, 255.0f));
        }
    }
    P.samples[range] = samples;
}

inline bool clipToBox(const vrRenderer::Pass& P, const float o[3], const float box[6], float& t0, float& t1) {
    for (int a = 0; a < 3; ++a) {
        if (P.stepZero[a]) {
            if (o[a] < box[2 * a] || o[a] > box[2 * a + 1]) return false;
            continue;
        }
        float ta = (box[2 * a] - o[a]) * P.invStep[a];
        float tb = (box[2 * a + 1] - o[a]) * P.invStep[a];
        if (ta > tb) std::swap(ta, tb);
        t0 = ta > t0 ? ta : t0;
        t1 = tb < t1 ? tb : t1;
    }
    return t0 <= t1;
}

}  // namespace

vrRenderer::vrRenderer() = default;

vrRenderer::~vrRenderer() {
    // A pass always waits for its helpers, so none can outlive the renderer.
}

bool vrRenderer::init() {
    tf1D.resize(256 * 4);
    for (int e = 0; e < 256; ++e)
        for (int c = 0; c < 4; ++c) tf1D[size_t(e * 4 + c)] = static_cast<float>(e);
    const int n = kWeightSteps;
    weights.resize(size_t(n) * n * n * 8);
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const float fx = (static_cast<float>(i) + 0.5f) / static_cast<float>(n);
                const float fy = (static_cast<float>(j) + 0.5f) / static_cast<float>(n);
                const float fz = (static_cast<float>(k) + 0.5f) / static_cast<float>(n);
                float* w = weights.data() + size_t(((k * n + j) * n + i) * 8);
                w[0] = (1 - fz) * (1 - fy) * (1 - fx);
                w[1] = (1 - fz) * (1 - fy) * fx;
                w[2] = (1 - fz) * fy * (1 - fx);
                w[3] = (1 - fz) * fy * fx;
                w[4] = fz * (1 - fy) * (1 - fx);
                w[5] = fz * (1 - fy) * fx;
                w[6] = fz * fy * (1 - fx);
                w[7] = fz * fy * fx;
            }
    camera.init();
    passCamera.init();
    pendingWidth = 255.0f;
    pendingLevel = 128.0f;
    windowChanged = true;
    return true;
}

bool vrRenderer::setVolume(isImageData* volume) {
    vrVolumeInfo v;
    if (!v.fromImageData(volume)) {
        setVolume(vrVolumeInfo());
        return false;
    }
    return setVolume(v);
}

bool vrRenderer::setVolume(const vrVolumeInfo& v) {
    if (voxels && v.voxels == voxels && v.pixelType == dataKind && v.dims[0] == dims[0] && v.dims[1] == dims[1] &&
        v.dims[2] == dims[2] && v.spacing[0] == spacing[0] && v.spacing[1] == spacing[1] &&
        v.spacing[2] == spacing[2] && v.matrix == volumeInfo.matrix)
        return true;
    Mat4 inverse;
    const bool typeOk = v.pixelType == kPixelS16 || v.pixelType == kPixelU16 || v.pixelType == kPixelF32;
    if (!v.usable() || !typeOk || !v.matrix.inverse(inverse)) {
        if (v.voxels) engine::logError("volume refused by the renderer: type %d, spacing %g %g %g", v.pixelType,
                                       v.spacing[0], v.spacing[1], v.spacing[2]);
        volumeInfo = vrVolumeInfo();
        voxels = nullptr;
        leaping.reset();
        return false;
    }
    volumeInfo = v;
    voxels = v.voxels;
    dataKind = v.pixelType;
    volumeToIndex = inverse;
    for (int a = 0; a < 3; ++a) {
        dims[a] = v.dims[a];
        spacing[a] = v.spacing[a];
        inverseSpacing[a] = 1.0 / v.spacing[a];
    }
    sliceSize = dims[0] * dims[1];
    const int32_t kind = dataKind == kPixelF32 ? vrSpaceLeapingBase::kFloat : vrSpaceLeapingBase::kInteger;
    if (!leaping || leaping->kind != kind) {
        if (kind == vrSpaceLeapingBase::kFloat) leaping = std::make_unique<vrSpaceLeapingFloat>();
        else leaping = std::make_unique<vrSpaceLeaping>();
    }
    leaping->setVolume(v);
    sampleStep = static_cast<float>(std::min(spacing[0], std::min(spacing[1], spacing[2])));
    maxSteps = -1;
    std::lock_guard<std::mutex> lock(stateLock);
    tablesValid = false;
    windowChanged = true;  // the new structure takes the threshold of the window in use
    return true;
}

void vrRenderer::syncCamera(const isCamera& src, bool toIndexFrame) {
    std::lock_guard<std::mutex> lock(stateLock);
    camera.zoomFactor = src.getZoom();
    camera.perspective = false;  // rays are cast orthographically
    camera.setProjection(src.getFieldOfView(), src.getViewWidth(), src.getViewHeight(), src.getNearPlane(),
                         src.getFarPlane(), &src.additionalProjection);
    Vec3 pos = src.getPosition(), focal = src.getFocalPoint(), up = src.getViewUp();
    if (toIndexFrame) {
        pos = volumeToIndex.transformPoint(pos);
        focal = volumeToIndex.transformPoint(focal);
        up = volumeToIndex.transformVector(up);
    }
    camera.position = pos;
    camera.lookAt(focal, up);
}

void vrRenderer::setWindow(float width, float level) {
    if (!std::isfinite(width) || !std::isfinite(level)) return;
    std::lock_guard<std::mutex> lock(stateLock);
    pendingWidth = width < kMinWindowWidth ? kMinWindowWidth : width;
    pendingLevel = level;
    windowChanged = true;
    tablesValid = false;
}

void vrRenderer::setPalette(const uint8_t rgb[768]) {
    std::lock_guard<std::mutex> lock(stateLock);
    std::memcpy(palette, rgb, sizeof(palette));
    paletteChanged = true;
    tablesValid = false;
}

void vrRenderer::setMode(int32_t m) {
    std::lock_guard<std::mutex> lock(stateLock);
    if (m == mode) return;
    mode = m == kMaximumIntensity ? kMaximumIntensity : kComposite;
    tablesValid = false;
}

void vrRenderer::setInterpolate(bool on) {
    std::lock_guard<std::mutex> lock(stateLock);
    interpolate = on;
}

void vrRenderer::prepareTables() {
    if (tablesValid) return;
    if (windowChanged) {
        windowWidth = pendingWidth;
        windowLevel = pendingLevel;
        windowLow = windowLevel - windowWidth / 2.0f;
        windowScale = 255.0f / windowWidth;
    }
    if (paletteChanged) {
        for (int e = 0; e < 256; ++e) {
            float* t = tf1D.data() + e * 4;
            t[0] = static_cast<float>(e);
            t[1] = palette[e * 3];
            t[2] = palette[e * 3 + 1];
            t[3] = palette[e * 3 + 2];
        }
        tfDirty = true;
    }
    if (transferTable.empty()) transferTable.resize(65536 * 4);
    if (mode == kMaximumIntensity) {
        std::fill(transferTable.begin(), transferTable.end(), 0.0f);
        std::copy(tf1D.begin(), tf1D.end(), transferTable.begin());
    } else {
        for (int v = -32768; v <= 32767; ++v) {
            float g = std::trunc((static_cast<float>(v) - windowLow) * windowScale + 0.5f);
            g = std::clamp(g, 0.0f, 255.0f);
            const float* t = tf1D.data() + static_cast<int>(g) * 4;
            float* out = transferTable.data() + size_t(v + 32768) * 4;
            out[0] = t[0] / 255.0f;
            out[1] = t[1];
            out[2] = t[2];
            out[3] = t[3];
        }
    }
    tfDirty = false;
    tablesValid = true;
    windowChanged = false;
    paletteChanged = false;
}

int vrRenderer::splitRays(int64_t rays, int64_t counts[4]) {
    for (int i = 0; i < 4; ++i) counts[i] = 0;
    if (rays <= 0) return 0;
    if (rays < kMinRaysForThreads) {
        counts[0] = rays;
        return 1;
    }
    const int64_t q = rays / 4;
    counts[0] = counts[1] = counts[2] = q;
    counts[3] = rays - 3 * q;
    return 4;
}

void vrRenderer::computeRegion(const isCamera& cam) {
    float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
    for (int c = 0; c < 8; ++c) {
        const Vec3 corner(static_cast<float>((c & 1) ? (dims[0] - 1) * spacing[0] : 0.0),
                          static_cast<float>((c & 2) ? (dims[1] - 1) * spacing[1] : 0.0),
                          static_cast<float>((c & 4) ? (dims[2] - 1) * spacing[2] : 0.0));
        const Vec3 s = cam.worldToScreen(corner);
        const float x = s.x * static_cast<float>(ratioX), y = s.y * static_cast<float>(ratioY);
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    // One pixel of slack: pixel centres and viewport edges differ by up to a pixel.
    const float h = static_cast<float>(outHeight);
    region[0] = std::max(0, static_cast<int>(std::floor(minX)) - 1);
    region[2] = std::min(outWidth - 1, static_cast<int>(std::ceil(maxX)) + 1);
    region[1] = std::max(0, static_cast<int>(std::floor(h - maxY)) - 1);
    region[3] = std::min(outHeight - 1, static_cast<int>(std::ceil(h - minY)) + 1);
}

namespace {
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}
}  // namespace

void vrRenderer::runRange(Pass& pass, int range) {
    const double cpuStart = threadCpuMs();
    runRangeOn(pass, range);
    pass.cpuMs[range] = threadCpuMs() - cpuStart;
}

void vrRenderer::runRangeOn(Pass& pass, int range) {
    const bool tri = pass.trilinear;
    const bool mip = pass.mode == kMaximumIntensity;
    if (pass.kind == kPixelF32) {
        if (tri) mip ? castRays<float, true, true>(pass, range) : castRays<float, true, false>(pass, range);
        else mip ? castRays<float, false, true>(pass, range) : castRays<float, false, false>(pass, range);
    } else {
        if (tri) mip ? castRays<int16_t, true, true>(pass, range) : castRays<int16_t, true, false>(pass, range);
        else mip ? castRays<int16_t, false, true>(pass, range) : castRays<int16_t, false, false>(pass, range);
    }
}

bool vrRenderer::render() {
    lastPass = PassStats();
    lastPass.resolutionScale = resolutionScale;
    if (!voxels || !leaping) return false;
    cancel.store(0);
    Pass P{};
    {
        std::lock_guard<std::mutex> lock(stateLock);
        passCamera.copyFrom(camera);
        prepareTables();
        P.mode = mode;
        P.trilinear = interpolate;
    }
    if (leaping->kind == vrSpaceLeapingBase::kFloat)
        static_cast<vrSpaceLeapingFloat*>(leaping.get())->setThresholdFloat(windowLow);
    else
        leaping->setThreshold(static_cast<int>(std::clamp(std::trunc(windowLow), -32768.0f, 32767.0f)));
    leaping->build();

    const isCamera& cam = passCamera;
    const int vw = static_cast<int>(cam.getViewWidth()), vh = static_cast<int>(cam.getViewHeight());
    if (vw < 1 || vh < 1) return false;
    const int w = std::max(2, static_cast<int>(resolutionScale * static_cast<float>(vw)));
    const int h = std::max(2, static_cast<int>(resolutionScale * static_cast<float>(vh)));
    if (w != outWidth || h != outHeight || image.size() != size_t(w) * size_t(h) * 3) {
        outWidth = w;
        outHeight = h;
        image.assign(size_t(w) * size_t(h) * 3, 0);
    }
    ratioX = double(outWidth) / vw;
    ratioY = double(outHeight) / vh;
    pixelSpacingX = double(cam.getViewWidth()) * cam.getZoom() / (outWidth - 1);
    pixelSpacingY = double(cam.getViewHeight()) * cam.getZoom() / (outHeight - 1);

    for (size_t i = 0; i < image.size(); i += 3) {
        image[i] = background[0];
        image[i + 1] = background[1];
        image[i + 2] = background[2];
    }
    region[0] = region[1] = 99999;
    region[2] = region[3] = -99999;
    computeRegion(cam);

    // Ray geometry in voxel index units.
    const Vec3 topLeftMm = cam.screenToWorld({0.0f, cam.getViewHeight(), 0.0f});
    const Vec3 right = cam.getRightAxis(), up = cam.getUpAxis(), dir = cam.getDirectionOfProjection();
    float stepLen2 = 0.0f;
    for (int a = 0; a < 3; ++a) {
        const float inv = static_cast<float>(inverseSpacing[a]);
        const float* tl = &topLeftMm.x;
        const float* r = &right.x;
        const float* u = &up.x;
        const float* d = &dir.x;
        P.topLeft[a] = tl[a] * inv;
        P.colStep[a] = static_cast<float>(r[a] * pixelSpacingX) * inv;
        P.rowStep[a] = static_cast<float>(-u[a] * pixelSpacingY) * inv;
        P.step[a] = d[a] * sampleStep * inv;
        stepLen2 += P.step[a] * P.step[a];
    }
    const float stepLen = std::sqrt(stepLen2);
    if (!(stepLen > 0.0f)) return false;
    for (int a = 0; a < 3; ++a) {
        P.nudge[a] = P.step[a] / stepLen * 0.005f;
        P.stepZero[a] = std::fabs(P.step[a]) < 1e-12f;
        P.invStep[a] = P.stepZero[a] ? 0.0f : 1.0f / P.step[a];
        P.invAbsStep[a] = P.stepZero[a] ? 0.0f : 1.0f / std::fabs(P.step[a]);
        P.blockSign[a] = P.stepZero[a] ? 0.0f : (P.step[a] > 0 ? 1.0f : -1.0f);
        P.blockEdge[a] = P.step[a] > 0 && !P.stepZero[a] ? 4.0f : 0.0f;
        P.blockFar[a] = P.stepZero[a] ? kHuge : 0.0f;
        P.volBox[2 * a] = 0.0f;
        P.volBox[2 * a + 1] = static_cast<float>(dims[a] - 1);
    }
    const float* box = leaping->getBox();
    for (int i = 0; i < 6; ++i) P.clipBox[i] = box[i];
    // The box stops one voxel short of the far faces so that trilinear sampling always has
    // a next voxel; the nearest voxel needs no neighbour, so it reaches the last layer.
    if (!P.trilinear)
        for (int a = 0; a < 3; ++a)
            if (P.clipBox[2 * a + 1] >= static_cast<float>(dims[a] - 2))
                P.clipBox[2 * a + 1] = static_cast<float>(dims[a] - 1);
    P.clipEmpty = box[0] > box[1] || box[2] > box[3] || box[4] > box[5];
    P.maxT = static_cast<float>(maxSteps < 0 ? 100000 : maxSteps);
    P.endMargin = 0.01f / stepLen;
    P.offset = P.trilinear ? 0.0f : 0.5f;
    P.regionMinX = region[0];
    P.regionMinY = region[1];
    P.regionW = region[2] - region[0] + 1;
    const int regionH = region[3] - region[1] + 1;
    P.outW = outWidth;
    P.image = image.data();
    std::memcpy(P.background, background, 3);
    P.transfer = transferTable.data() + size_t(32768) * 4;
    P.grey = transferTable.data();  // mode 3 keeps the palette entries at the front
    std::vector<float> greyEntries;
    if (P.mode != kMaximumIntensity) {
        greyEntries.resize(256 * 4);
        for (int e = 0; e < 256; ++e) {
            greyEntries[size_t(e * 4)] = tf1D[size_t(e * 4)] / 255.0f;
            for (int c = 1; c < 4; ++c) greyEntries[size_t(e * 4 + c)] = tf1D[size_t(e * 4 + c)];
        }
        P.grey = greyEntries.data();
    }
    P.low = windowLow;
    P.scale = windowScale;
    if (leaping->kind == vrSpaceLeapingBase::kFloat) {
        auto* lf = static_cast<vrSpaceLeapingFloat*>(leaping.get());
        P.reach = lf->reachMax.data();
    } else {
        auto* li = static_cast<vrSpaceLeaping*>(leaping.get());
        P.reach = li->reachMax.data();
    }
    P.blocksX = leaping->blocksX;
    P.blockStrideZ = leaping->blockStrideZ;
    P.voxels = voxels;
    P.nx = dims[0];
    P.sliceSize = sliceSize;
    P.weights = weights.data();
    for (int i = 0; i < kWeightSteps; ++i)
        P.cellFraction[i] = (static_cast<float>(i) + 0.5f) / static_cast<float>(kWeightSteps);
    P.cellFraction[kWeightSteps] = P.cellFraction[kWeightSteps - 1];
    P.cancel = &cancel;
    P.kind = dataKind == kPixelF32 ? kPixelF32 : kPixelS16;

    const int64_t rays = (P.regionW > 0 && regionH > 0) ? int64_t(P.regionW) * regionH : 0;
    int64_t counts[4];
    const int ranges = splitRays(rays, counts);
    int64_t first = 0;
    for (int i = 0; i < 4; ++i) {
        P.first[i] = first;
        P.count[i] = counts[i];
        P.samples[i] = 0;
        P.cpuMs[i] = 0;
        first += counts[i];
    }

    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i < ranges; ++i) {
        CRayCastingThread::launch([this, &P, i](void*) { runRange(P, i); }, nullptr, &helpers[i - 1]);
    }
    if (ranges > 0) runRange(P, 0);
    for (int i = 1; i < ranges; ++i) helpers[i - 1].done.wait(false);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    const bool cancelled = cancel.load() != 0;
    if (!cancelled) {
        // Pass time grows with the pixel count, i.e. with the square of the scale. A pass
        // under a millisecond counts as one: it leaves room for full resolution.
        const double used = std::max(ms, 1.0);
        resolutionScale = static_cast<float>(resolutionScale * std::sqrt(targetMs / used));
        resolutionScale = std::clamp(resolutionScale, 0.05f, 1.0f);
    }
    lastPass.milliseconds = ms;
    lastPass.rays = rays;
    lastPass.ranges = ranges;
    for (int i = 0; i < 4; ++i) {
        lastPass.rangeRays[i] = counts[i];
        lastPass.samples += P.samples[i];
        lastPass.cpuMilliseconds += P.cpuMs[i];
    }
    lastPass.cancelled = cancelled;
    return !cancelled;
}

vrRenderResult vrRenderer::getResult() const {
    vrRenderResult r;
    r.outWidth = outWidth;
    r.outHeight = outHeight;
    r.scaleX = ratioX != 0 ? 1.0 / ratioX : 1.0;
    r.scaleY = ratioY != 0 ? 1.0 / ratioY : 1.0;
    r.image = image.empty() ? nullptr : image.data();
    return r;
}

}  // namespace isImageSDK
