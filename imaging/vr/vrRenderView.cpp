/*
 * Renders one volume view without a display. The isImageData overload turns the series into a
 * vrVolumeInfo and fills in the volume's default window when none is given, then hands over to the
 * vrVolumeInfo overload. That overload checks size and zoom, builds the palette, prepares the
 * volume and configures a vrRenderer. It places the camera through vrSetUpViewCamera and runs
 * either one full-resolution trilinear pass or several adaptive nearest-sample passes. The
 * statistics of the last pass go into the result, and its picture is copied, or bilinearly
 * enlarged, to the requested size.
 */
#include "imaging/vr/vrRenderView.h"

#include "imaging/data/isGeometry.h"
#include "imaging/data/isImageData.h"
#include "imaging/display/isColorTable.h"
#include "imaging/vr/vrRenderer.h"
#include "imaging/vr/vrVolumePreparer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace isImageSDK {

using engine::Mat4;
using engine::Vec3;

// The text is built in a fixed 256-byte buffer; snprintf truncates instead of writing past it.
std::string vrViewResult::statsJson() const {
    char buf[256];
    std::snprintf(buf, sizeof buf, "{\"ms\":%.3f,\"resolutionScale\":%.4f,\"rays\":%lld,\"samples\":%lld}",
                  milliseconds, resolutionScale, static_cast<long long>(rays), static_cast<long long>(samples));
    return buf;
}

void vrSetUpViewCamera(const vrVolumeInfo& v, const vrViewOptions& o, isCamera& camera) {
    // The extent runs from the first to the last voxel centre in millimetres, e.g. 512 voxels at
    // 0.5 mm give 255.5.
    const Vec3 extent(static_cast<float>((v.dims[0] - 1) * v.spacing[0]),
                      static_cast<float>((v.dims[1] - 1) * v.spacing[1]),
                      static_cast<float>((v.dims[2] - 1) * v.spacing[2]));
    const Vec3 centre = v.matrix.transformPoint(extent * 0.5f);
    // The floor of 1 keeps the zoom factor and the camera distance non-zero for a volume of a
    // single voxel.
    const float diagonal = std::max(extent.length(), 1.0f);
    const Mat4 turn = matrixFromEuler(Vec3(), o.rotate[0], o.rotate[1], o.rotate[2]);
    // Anterior view: world +z points out of the patient's front, +y to the head.
    const float distance = diagonal + 10.0f;
    // Back and up are the unturned +z and +y axes rotated by the Euler turn, so the camera stays
    // anterior and head-up when rotate is all zeros.
    const Vec3 back = turn.transformVector(Vec3(0, 0, 1));
    const Vec3 up = turn.transformVector(Vec3(0, 1, 0));
    const float w = static_cast<float>(o.width), h = static_cast<float>(o.height);
    const float zoom = o.zoom > 0.0f ? o.zoom : 1.0f;
    // The diagonal is spread over the shorter side so the bounding sphere fits both ways: a
    // diagonal of 400 in a 512x256 picture at zoom 2 gives 400/256/2 = 0.78125.
    camera.zoomFactor = diagonal / std::min(w, h) / zoom;
    camera.perspective = false;
    // The far plane at 2*distance + diagonal lies well behind the volume, whose far side is at
    // most distance + diagonal/2 from the camera.
    camera.setProjection(30.0f, w, h, 1.0f, 2.0f * distance + diagonal);
    camera.position = centre + back * distance;
    camera.lookAt(centre, up);
}

namespace {
// Bilinear enlargement of a smaller picture to the requested size.
void enlarge(const std::vector<uint8_t>& src, int sw, int sh, std::vector<uint8_t>& dst, int dw, int dh) {
    dst.assign(size_t(dw) * size_t(dh) * 3, 0);
    for (int y = 0; y < dh; ++y) {
        // The first and last rows of both pictures map onto each other exactly: with sh = 51 and
        // dh = 512, y = 511 gives fy = 50.
        const float fy = dh > 1 ? float(y) * float(sh - 1) / float(dh - 1) : 0.0f;
        // Clamping y1 (and x1 below) keeps the last source row or column from reading one past the
        // picture.
        const int y0 = std::min(int(fy), sh - 1), y1 = std::min(y0 + 1, sh - 1);
        const float ty = fy - float(y0);
        for (int x = 0; x < dw; ++x) {
            const float fx = dw > 1 ? float(x) * float(sw - 1) / float(dw - 1) : 0.0f;
            const int x0 = std::min(int(fx), sw - 1), x1 = std::min(x0 + 1, sw - 1);
            const float tx = fx - float(x0);
            for (int c = 0; c < 3; ++c) {
                const float a = src[(size_t(y0) * sw + x0) * 3 + c], b = src[(size_t(y0) * sw + x1) * 3 + c];
                const float d = src[(size_t(y1) * sw + x0) * 3 + c], e = src[(size_t(y1) * sw + x1) * 3 + c];
                const float top = a + (b - a) * tx, bottom = d + (e - d) * tx;
                dst[(size_t(y) * dw + x) * 3 + c] = static_cast<uint8_t>(std::lround(top + (bottom - top) * ty));
            }
        }
    }
}
}  // namespace

bool vrRenderView(isImageData* volume, const vrViewOptions& o, vrViewResult& result, std::string& error) {
    vrVolumeInfo v;
    if (!v.fromImageData(volume)) {
        error = "the series is not a regular volume held in memory";
        return false;
    }
    // A copy is made so the caller's options stay untouched when the default window is filled in.
    vrViewOptions withWindow = o;
    if (!o.hasWindow) {
        volume->getDefaultWindow(withWindow.windowWidth, withWindow.windowLevel);
        withWindow.hasWindow = true;
    }
    return vrRenderView(v, withWindow, result, error);
}

bool vrRenderView(const vrVolumeInfo& v, const vrViewOptions& o, vrViewResult& result, std::string& error) {
    if (o.width < 2 || o.height < 2 || o.width > 16384 || o.height > 16384) {
        error = "the picture size must lie between 2x2 and 16384x16384";
        return false;
    }
    if (!std::isfinite(o.zoom) || !(o.zoom > 0.0f)) {
        error = "the zoom must be a positive number";
        return false;
    }
    uint8_t palette[768];
    // The grey ramp is the fallback. An explicit palette wins over a table name, and a named table
    // that fails to load aborts the render.
    greyRamp(palette, false);
    if (o.hasPalette) std::memcpy(palette, o.palette, sizeof palette);
    else if (!o.clut.empty() && !loadColorTable(o.clut, palette)) {
        error = "unknown or unreadable colour table: " + o.clut;
        return false;
    }
    vrVolumePreparer prepared;
    if (!prepared.prepare(v, o.maximumIntensity)) {
        error = prepared.lastError();
        return false;
    }
    vrRenderer renderer;
    renderer.init();
    if (!renderer.setVolume(prepared.info())) {
        error = "the volume cannot be rendered";
        return false;
    }
    renderer.setMode(prepared.mode());
    renderer.setShading(o.shade);
    renderer.setGradientOpacity(o.gradientOpacity);
    std::memcpy(renderer.background, o.background, 3);
    // Without a window, 255/128 is used, the same window vrRenderer::init starts with.
    float ww = o.hasWindow ? o.windowWidth : 255.0f, wl = o.hasWindow ? o.windowLevel : 128.0f;
    float rw, rl;
    // The window is passed through the preparer's mapWindow before the renderer receives it.
    prepared.mapWindow(ww, wl, rw, rl);
    renderer.setWindow(rw, rl);
    renderer.setPalette(palette);

    isCamera camera;
    camera.init();
    vrSetUpViewCamera(v, o, camera);
    // The camera is placed in world coordinates and then moved into the volume's own frame by
    // syncCamera.
    renderer.syncCamera(camera, true);

    // Best quality is one trilinear pass at scale 1. Its output then has the view's size, so no
    // enlargement follows.
    if (o.bestQuality) {
        renderer.setInterpolate(true);
        renderer.targetMs = 5000.0f;
        renderer.resolutionScale = 1.0f;
        if (!renderer.render()) {
            error = "rendering failed";
            return false;
        }
    } else {
        renderer.setInterpolate(false);
        renderer.targetMs = 30.0f;
        renderer.resolutionScale = 0.1f;
        // There are warmUpPasses + 1 passes, and each one retunes the scale toward 30 ms. The
        // default of 8 gives 9 passes, and a negative count gives one.
        for (int i = 0; i <= std::max(0, o.warmUpPasses); ++i) {
            if (!renderer.render()) {
                error = "rendering failed";
                return false;
            }
        }
    }
    // Only the last pass's figures are reported. The earlier passes serve only to settle the
    // resolution scale.
    const vrRenderer::PassStats& s = renderer.lastPass;
    result.milliseconds = s.milliseconds;
    result.resolutionScale = s.resolutionScale;
    result.rays = s.rays;
    result.samples = s.samples;
    result.width = o.width;
    result.height = o.height;
    // A reduced-scale pass yields a smaller picture, which is enlarged to the requested size.
    if (renderer.outWidth == o.width && renderer.outHeight == o.height) result.rgb = renderer.image;
    else enlarge(renderer.image, renderer.outWidth, renderer.outHeight, result.rgb, o.width, o.height);
    return true;
}

}  // namespace isImageSDK
