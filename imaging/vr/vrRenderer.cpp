/*
 * Casts rays through a 16-bit or float volume on the CPU. The setters record the volume, window,
 * palette, mode and camera under stateLock, and most of them mark the lookup tables invalid.
 * render copies the camera and rebuilds the tables under that lock, rebuilds the space-leaping
 * structure with the window's low end as threshold, and fills a vrRayPass with the ray geometry in
 * voxel index units. It then splits the rays of the projected volume rectangle over up to four
 * ranges, one on the calling thread and the others on helpers it waits for. Each uncancelled pass
 * rescales resolutionScale toward targetMs. init sizes the tables that render indexes, and render
 * fails until setVolume has succeeded.
 */
#include "imaging/vr/vrRenderer.h"

#include "engine/Log.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isTypes.h"
#include "imaging/vr/CRayCastingThread.h"
#include "imaging/vr/vrRayCaster.h"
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

vrRenderer::vrRenderer() = default;

vrRenderer::~vrRenderer() {
    // A pass always waits for its helpers, so none can outlive the renderer.
}

bool vrRenderer::init() {
    // Each of the 256 entries starts as (e, e, e, e): an opacity code of e and the grey e in every
    // colour channel, a grey ramp until a palette replaces the colours.
    tf1D.resize(256 * 4);
    for (int e = 0; e < 256; ++e)
        for (int c = 0; c < 4; ++c) tf1D[size_t(e * 4 + c)] = static_cast<float>(e);
    // Trilinear weights are precomputed for n³ sub-voxel positions taken at cell centres, e.g.
    // with n = 4, i = 0 gives fx = 0.125. Weight index bit 0 selects x, bit 1 y and bit 2 z, and
    // the eight weights sum to 1.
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
    // Setting the flag makes the first prepareTables adopt the 255/128 window.
    windowChanged = true;
    return true;
}

bool vrRenderer::setVolume(isImageData* volume) {
    vrVolumeInfo v;
    if (!v.fromImageData(volume)) {
        // An empty info fails the checks below, so a rejected series also clears the current
        // volume.
        setVolume(vrVolumeInfo());
        return false;
    }
    return setVolume(v);
}

bool vrRenderer::setVolume(const vrVolumeInfo& v) {
    // The same buffer, type, geometry and matrix return early, which keeps the space-leaping
    // structure and the tables as they are.
    if (voxels && v.voxels == voxels && v.pixelType == dataKind && v.dims[0] == dims[0] && v.dims[1] == dims[1] &&
        v.dims[2] == dims[2] && v.spacing[0] == spacing[0] && v.spacing[1] == spacing[1] &&
        v.spacing[2] == spacing[2] && v.matrix == volumeInfo.matrix)
        return true;
    Mat4 inverse;
    // Only S16, U16 and F32 voxels are accepted, and the matrix must be invertible because
    // volumeToIndex is its inverse.
    const bool typeOk = v.pixelType == kPixelS16 || v.pixelType == kPixelU16 || v.pixelType == kPixelF32;
    if (!v.usable() || !typeOk || !v.matrix.inverse(inverse)) {
        // Only a real buffer is logged, so clearing the volume with an empty info stays silent.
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
    // Float voxels get the float space-leaping structure and every other kind gets the integer
    // one. The existing object is reused when the kind matches.
    const int32_t kind = dataKind == kPixelF32 ? vrSpaceLeapingBase::kFloat : vrSpaceLeapingBase::kInteger;
    if (!leaping || leaping->kind != kind) {
        if (kind == vrSpaceLeapingBase::kFloat) leaping = std::make_unique<vrSpaceLeapingFloat>();
        else leaping = std::make_unique<vrSpaceLeaping>();
    }
    leaping->setVolume(v);
    // The base sample step is the smallest spacing, e.g. 0.7 mm for spacing 0.7, 0.7, 2.5.
    sampleStep = static_cast<float>(std::min(spacing[0], std::min(spacing[1], spacing[2])));
    // The value -1 makes render cap a ray at 100000 steps.
    maxSteps = -1;
    std::lock_guard<std::mutex> lock(stateLock);
    tablesValid = false;
    windowChanged = true;  // the new structure takes the threshold of the window in use
    return true;
}

void vrRenderer::syncCamera(const isCamera& src, bool toIndexFrame) {
    std::lock_guard<std::mutex> lock(stateLock);
    // Only the projection and the view are copied. Rays are always orthographic, whatever the
    // source camera says.
    camera.zoomFactor = src.getZoom();
    camera.perspective = false;  // rays are cast orthographically
    camera.setProjection(src.getFieldOfView(), src.getViewWidth(), src.getViewHeight(), src.getNearPlane(),
                         src.getFarPlane(), &src.additionalProjection);
    Vec3 pos = src.getPosition(), focal = src.getFocalPoint(), up = src.getViewUp();
    // volumeToIndex moves the camera into the volume's own frame, where computeRegion takes the
    // box corners as (dims-1)*spacing and render divides by spacing.
    if (toIndexFrame) {
        pos = volumeToIndex.transformPoint(pos);
        focal = volumeToIndex.transformPoint(focal);
        up = volumeToIndex.transformVector(up);
    }
    camera.position = pos;
    camera.lookAt(focal, up);
}

void vrRenderer::setWindow(float width, float level) {
    // Non-finite values are ignored. A width below kMinWindowWidth is raised to it, which keeps
    // windowScale = 255/width finite.
    if (!std::isfinite(width) || !std::isfinite(level)) return;
    std::lock_guard<std::mutex> lock(stateLock);
    pendingWidth = width < kMinWindowWidth ? kMinWindowWidth : width;
    pendingLevel = level;
    windowChanged = true;
    tablesValid = false;
}

void vrRenderer::setPalette(const uint8_t rgb[768]) {
    std::lock_guard<std::mutex> lock(stateLock);
    // A full 256-entry RGB table of 768 bytes is read from rgb.
    std::memcpy(palette, rgb, sizeof(palette));
    paletteChanged = true;
    tablesValid = false;
}

void vrRenderer::setMode(int32_t m) {
    std::lock_guard<std::mutex> lock(stateLock);
    if (m == mode) return;
    // Any mode other than kMaximumIntensity becomes compositing. An unchanged mode returns before
    // the tables are invalidated.
    mode = m == kMaximumIntensity ? kMaximumIntensity : kComposite;
    tablesValid = false;
}

void vrRenderer::setInterpolate(bool on) {
    std::lock_guard<std::mutex> lock(stateLock);
    interpolate = on;
}

void vrRenderer::setShading(bool on) {
    std::lock_guard<std::mutex> lock(stateLock);
    shade = on;
}

void vrRenderer::setSampleStepFactor(float factor) {
    if (!std::isfinite(factor)) return;
    std::lock_guard<std::mutex> lock(stateLock);
    // Factors below 1 become 1, so a sample is never shorter than the base step.
    const float f = std::max(1.0f, factor);
    if (f == stepFactor) return;
    stepFactor = f;
    tablesValid = false;
}

void vrRenderer::setGradientOpacity(bool on) {
    std::lock_guard<std::mutex> lock(stateLock);
    gradientOpacity = on;
}

namespace {
// Opacity of one sample `factor` base steps long.
float correctedAlpha(float alpha, float factor) {
    if (factor == 1.0f || alpha <= 0.0f) return alpha;
    if (alpha >= 1.0f) return 1.0f;
    // The opacity of factor base steps is compounded: alpha 0.3 over two steps gives 1 - 0.7² =
    // 0.51.
    return 1.0f - std::pow(1.0f - alpha, factor);
}
}  // namespace

// Runs from render under stateLock. Pending window and palette values are applied only here, so
// setters between passes take effect at the next pass.
void vrRenderer::prepareTables() {
    if (tablesValid) return;
    if (windowChanged) {
        windowWidth = pendingWidth;
        windowLevel = pendingLevel;
        // A width of 400 at level 40 gives low -160 and scale 0.6375.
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
    // One entry of four floats is kept for each 16-bit value from -32768. The tables are allocated
    // once and then rewritten in place.
    if (transferTable.empty()) transferTable.resize(65536 * 4);
    if (shadedTable.empty()) shadedTable.resize(65536 * 4);
    if (mode == kMaximumIntensity) {
        // For maximum intensity the table holds zeros, with the raw 256 tf1D entries at its front.
        std::fill(transferTable.begin(), transferTable.end(), 0.0f);
        std::copy(tf1D.begin(), tf1D.end(), transferTable.begin());
    } else {
        for (int v = -32768; v <= 32767; ++v) {
            // The value is rounded to a grey index: 40 in the window above gives (40+160)*0.6375 +
            // 0.5 = 128.0, so 128. Values outside the window clamp to 0 or 255.
            float g = std::trunc((static_cast<float>(v) - windowLow) * windowScale + 0.5f);
            g = std::clamp(g, 0.0f, 255.0f);
            const float* t = tf1D.data() + static_cast<int>(g) * 4;
            float* out = transferTable.data() + size_t(v + 32768) * 4;
            // Opacity is normalised to 0..1, while the colours stay in 0..255.
            out[0] = t[0] / 255.0f;
            out[1] = t[1];
            out[2] = t[2];
            out[3] = t[3];
            float* shaded = shadedTable.data() + size_t(v + 32768) * 4;
            // The shaded table holds the step-corrected opacity and colours premultiplied by it.
            shaded[0] = correctedAlpha(out[0], stepFactor);
            for (int c = 1; c < 4; ++c) shaded[c] = shaded[0] * out[c];
        }
    }
    // Clearing the flags makes later calls return at once until a setter invalidates the tables
    // again.
    tfDirty = false;
    tablesValid = true;
    windowChanged = false;
    paletteChanged = false;
}

int vrRenderer::splitRays(int64_t rays, int64_t counts[4]) {
    for (int i = 0; i < 4; ++i) counts[i] = 0;
    if (rays <= 0) return 0;
    // Small passes stay on one range. Otherwise the last range takes the remainder: 1003 rays give
    // 250, 250, 250, 253.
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
    // The eight box corners, in the volume frame's millimetres, are projected and scaled from view
    // to output pixels by ratioX and ratioY.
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
    // Screen y grows upward while image rows run downward, so rows are taken as h - y. The region
    // holds the inclusive minX, minY, maxX and maxY, clamped to the image.
    region[1] = std::max(0, static_cast<int>(std::floor(h - maxY)) - 1);
    region[3] = std::min(outHeight - 1, static_cast<int>(std::ceil(h - minY)) + 1);
}

namespace {
double threadCpuMs() {
    timespec t{};
    // CLOCK_THREAD_CPUTIME_ID measures only the calling thread's CPU time.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}
}  // namespace

void vrRenderer::runRange(vrRayPass& pass, int range) {
    const double cpuStart = threadCpuMs();
    vrCastRays(pass, range);
    // Each range writes only its own cpuMs slot, so the threads never share an entry.
    pass.cpuMs[range] = threadCpuMs() - cpuStart;
}

bool vrRenderer::render(bool clearCancel) {
    // The statistics are reset first, so a failed pass reports zeros together with the current
    // scale.
    lastPass = PassStats();
    lastPass.resolutionScale = resolutionScale;
    if (!voxels || !leaping) return false;
    // With clearCancel false, a cancel requested before the call stays set and the pass reports
    // itself cancelled.
    if (clearCancel) cancel.store(0);
    vrRayPass P{};
    float passStepFactor = 1.0f;
    {
        std::lock_guard<std::mutex> lock(stateLock);
        // The camera copy and table preparation happen under the lock, so setters on other threads
        // cannot change them mid-pass.
        passCamera.copyFrom(camera);
        prepareTables();
        P.mode = mode;
        P.trilinear = interpolate;
        P.shade = shade && mode != kMaximumIntensity;
        P.gradientOpacity = gradientOpacity && mode != kMaximumIntensity;
        P.ambient = ambient;
        P.diffuse = diffuse;
        P.specular = specular;
        // The floor of 1e-6 avoids division by zero: a gradientOpacityFull of 0.5 and a window
        // width of 400 give 1/200.
        P.invGradientFull = 1.0f / std::max(1e-6f, gradientOpacityFull * windowWidth);
        // Maximum intensity samples at every base step, while compositing uses the step factor.
        passStepFactor = mode == kMaximumIntensity ? 1.0f : stepFactor;
    }
    // The threshold is the window's low end. For integer data it is truncated and clamped to the
    // 16-bit range.
    if (leaping->kind == vrSpaceLeapingBase::kFloat)
        static_cast<vrSpaceLeapingFloat*>(leaping.get())->setThresholdFloat(windowLow);
    else
        leaping->setThreshold(static_cast<int>(std::clamp(std::trunc(windowLow), -32768.0f, 32767.0f)));
    leaping->build();

    const isCamera& cam = passCamera;
    const int vw = static_cast<int>(cam.getViewWidth()), vh = static_cast<int>(cam.getViewHeight());
    if (vw < 1 || vh < 1) return false;
    // The output is at least 2x2 so the (out - 1) divisors below stay non-zero, e.g. 512 at scale
    // 0.1 gives 51.
    const int w = std::max(2, static_cast<int>(resolutionScale * static_cast<float>(vw)));
    const int h = std::max(2, static_cast<int>(resolutionScale * static_cast<float>(vh)));
    // The buffer is reallocated only when the output size changes.
    if (w != outWidth || h != outHeight || image.size() != size_t(w) * size_t(h) * 3) {
        outWidth = w;
        outHeight = h;
        image.assign(size_t(w) * size_t(h) * 3, 0);
    }
    ratioX = double(outWidth) / vw;
    ratioY = double(outHeight) / vh;
    // The view width times the zoom is spread over outWidth - 1 gaps, so the first and last
    // columns fall on the view's edges.
    pixelSpacingX = double(cam.getViewWidth()) * cam.getZoom() / (outWidth - 1);
    pixelSpacingY = double(cam.getViewHeight()) * cam.getZoom() / (outHeight - 1);

    // The whole picture takes the background colour, and only pixels inside the region are cast.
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
    // For each axis, mm are divided by the spacing. colStep and rowStep move one output pixel
    // right and down, with rowStep negated because rows run against up. step is one sample of
    // sampleStep times the factor along the view direction.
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
        P.step[a] = d[a] * sampleStep * passStepFactor * inv;
        P.viewDir[a] = d[a];
        P.gradScale[a] = 0.5f * inv;
        stepLen2 += P.step[a] * P.step[a];
    }
    const float stepLen = std::sqrt(stepLen2);
    // A zero or NaN step length makes the pass fail instead of marching forever.
    if (!(stepLen > 0.0f)) return false;
    for (int a = 0; a < 3; ++a) {
        // nudge is a displacement of 0.005 index units along the ray.
        P.nudge[a] = P.step[a] / stepLen * 0.005f;
        // An axis with a near-zero step gets 0 as its reciprocal instead of a huge quotient, and
        // 1e30 as its far block bound.
        P.stepZero[a] = std::fabs(P.step[a]) < 1e-12f;
        P.invStep[a] = P.stepZero[a] ? 0.0f : 1.0f / P.step[a];
        P.blockEdge[a] = P.step[a] > 0 && !P.stepZero[a] ? 4.0f : 0.0f;
        P.blockFar[a] = P.stepZero[a] ? 1e30f : 0.0f;
        // volBox spans voxel indices 0 to dims-1 on each axis.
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
    // The clip box counts as empty when its minimum exceeds its maximum on any axis.
    P.clipEmpty = box[0] > box[1] || box[2] > box[3] || box[4] > box[5];
    // Unless maxSteps is set, a ray is capped at 100000 steps.
    P.maxT = static_cast<float>(maxSteps < 0 ? 100000 : maxSteps);
    // endMargin is 0.01 index units expressed in steps.
    P.endMargin = 0.01f / stepLen;
    P.offset = P.trilinear ? 0.0f : 0.5f;
    P.regionMinX = region[0];
    P.regionMinY = region[1];
    // Region bounds are inclusive, so the width is max - min + 1.
    P.regionW = region[2] - region[0] + 1;
    const int regionH = region[3] - region[1] + 1;
    P.outW = outWidth;
    P.image = image.data();
    std::memcpy(P.background, background, 3);
    P.shaded = shadedTable.data();
    P.grey = transferTable.data();  // mode 3 keeps the palette entries at the front
    // The per-pass table lives on this stack frame. That is sufficient because every helper is
    // waited for before render returns.
    float shadedGrey[256 * 4];
    for (int e = 0; e < 256; ++e) {
        const float* t = tf1D.data() + e * 4;
        const float a = correctedAlpha(t[0] / 255.0f, passStepFactor);
        shadedGrey[e * 4] = a;
        for (int c = 1; c < 4; ++c) shadedGrey[e * 4 + c] = a * t[c];
    }
    P.shadedGrey = shadedGrey;
    P.low = windowLow;
    P.scale = windowScale;
    // The ±40000 clamp lies beyond the 16-bit range, so it limits only extreme float windows.
    P.lowCeil = static_cast<int32_t>(std::clamp(std::ceil(windowLow), -40000.0f, 40000.0f));
    // Trilinear samples read the voxels one past their base block, so they test the
    // maxima that cover the upper neighbours too; a nearest sample reads its own block.
    if (leaping->kind == vrSpaceLeapingBase::kFloat) {
        auto* lf = static_cast<vrSpaceLeapingFloat*>(leaping.get());
        P.reach = P.trilinear ? lf->reachMax.data() : lf->blockMax.data();
    } else {
        auto* li = static_cast<vrSpaceLeaping*>(leaping.get());
        P.reach = P.trilinear ? li->reachMax.data() : li->blockMax.data();
    }
    P.blocksX = leaping->blocksX;
    P.blockStrideZ = leaping->blockStrideZ;
    P.voxels = voxels;
    P.nx = dims[0];
    P.ny = dims[1];
    P.nz = dims[2];
    P.sliceSize = sliceSize;
    P.cancel = &cancel;
    P.kind = dataKind == kPixelF32 ? kPixelF32 : kPixelS16;

    // An empty region gives no rays and no ranges, which leaves the picture as plain background.
    const int64_t rays = (P.regionW > 0 && regionH > 0) ? int64_t(P.regionW) * regionH : 0;
    int64_t counts[4];
    const int ranges = splitRays(rays, counts);
    int64_t first = 0;
    // The ranges are contiguous: counts of 250, 250, 250, 253 start at 0, 250, 500, 750.
    for (int i = 0; i < 4; ++i) {
        P.first[i] = first;
        P.count[i] = counts[i];
        P.samples[i] = 0;
        P.cpuMs[i] = 0;
        first += counts[i];
    }

    const auto start = std::chrono::steady_clock::now();
    // Helper i-1 runs range i, the calling thread runs range 0, and P is shared by reference,
    // which stays valid because of the waits that follow.
    for (int i = 1; i < ranges; ++i) {
        CRayCastingThread::launch([this, &P, i](void*) { runRange(P, i); }, nullptr, &helpers[i - 1]);
    }
    if (ranges > 0) runRange(P, 0);
    // Each wait blocks while the helper's done flag is still false.
    for (int i = 1; i < ranges; ++i) helpers[i - 1].done.wait(false);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    // A cancelled pass leaves the resolution scale unchanged.
    const bool cancelled = cancel.load() != 0;
    if (!cancelled) {
        // Pass time grows with the pixel count, i.e. with the square of the scale. A pass
        // under a millisecond counts as one: it leaves room for full resolution.
        const double used = std::max(ms, 1.0);
        // The time scales with the square of the scale: 120 ms against a 30 ms target takes 0.1 to
        // 0.1*sqrt(0.25) = 0.05, and 7.5 ms takes it to 0.2.
        resolutionScale = static_cast<float>(resolutionScale * std::sqrt(targetMs / used));
        resolutionScale = std::clamp(resolutionScale, 0.05f, 1.0f);
    }
    lastPass.milliseconds = ms;
    lastPass.rays = rays;
    lastPass.ranges = ranges;
    // All four slots are summed, and the unused ones hold zeros.
    for (int i = 0; i < 4; ++i) {
        lastPass.rangeRays[i] = counts[i];
        lastPass.samples += P.samples[i];
        lastPass.cpuMilliseconds += P.cpuMs[i];
        lastPass.rangeCpuMilliseconds[i] = P.cpuMs[i];
    }
    lastPass.cancelled = cancelled;
    return !cancelled;
}

vrRenderResult vrRenderer::getResult() const {
    vrRenderResult r;
    r.outWidth = outWidth;
    r.outHeight = outHeight;
    // The scale is view pixels per output pixel, or 1 before any pass has set the ratios.
    r.scaleX = ratioX != 0 ? 1.0 / ratioX : 1.0;
    r.scaleY = ratioY != 0 ? 1.0 / ratioY : 1.0;
    // The pointer refers to the renderer's own buffer, which a later pass may reallocate when the
    // output size changes.
    r.image = image.empty() ? nullptr : image.data();
    return r;
}

}  // namespace isImageSDK
