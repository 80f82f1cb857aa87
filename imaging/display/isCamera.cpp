/*
 * Turns stored placement and projection settings into matrices, and converts points between
 * window, view and world space. Each setter stores its inputs and then rebuilds either the
 * projection (updateProjection) or the view and camera-to-world frame (updateView, reached through
 * lookAt), and sets `changed`. The screen conversions compose projection and view; screenToWorld
 * inverts that product on every call. The fit helpers measure a quad's extent in view space with
 * the current view, so they need lookAt to have run with the wanted placement first.
 */
#include "imaging/display/isCamera.h"

#include "imaging/data/isGeometry.h"

#include <algorithm>
#include <cmath>

namespace isImageSDK {

using engine::Mat4;
using engine::Vec3;

// Follows the engine's Ref rules: on init failure the object is released and null returned,
// otherwise it is returned autoreleased.
isCamera* isCamera::create() {
    auto* c = new isCamera();
    if (!c->init()) {
        c->release();
        return nullptr;
    }
    c->autorelease();
    return c;
}

// Builds both matrices from the field defaults; lookAt sets `changed`, so it is cleared again and
// a new camera does not start out as changed.
bool isCamera::init() {
    updateProjection();
    lookAt(focalPoint, viewUp);
    changed = false;
    return true;
}

// The matrices are copied with the parameters, so nothing is rebuilt, and the copy takes over the
// source's `changed` and `viewDirty` flags.
void isCamera::copyFrom(const isCamera& o) {
    focalPoint = o.focalPoint;
    position = o.position;
    viewUp = o.viewUp;
    directionOfProjection = o.directionOfProjection;
    distance = o.distance;
    fieldOfView = o.fieldOfView;
    nearPlane = o.nearPlane;
    farPlane = o.farPlane;
    viewWidth = o.viewWidth;
    viewHeight = o.viewHeight;
    zoomFactor = o.zoomFactor;
    perspective = o.perspective;
    customView = o.customView;
    viewDirty = o.viewDirty;
    changed = o.changed;
    additionalProjection = o.additionalProjection;
    projection = o.projection;
    view = o.view;
    cameraToWorld = o.cameraToWorld;
}

// A null extra keeps the previous additionalProjection, which is why setZoom and setPerspective
// can pass null without losing it.
void isCamera::setProjection(float fov, float w, float h, float n, float f, const Mat4* extra) {
    fieldOfView = fov;
    viewWidth = w;
    viewHeight = h;
    nearPlane = n;
    farPlane = f;
    if (extra) additionalProjection = *extra;
    updateProjection();
    changed = true;
}

// Only the orthographic branch of updateProjection reads zoomFactor; with perspective on, the
// value waits until perspective is switched off.
void isCamera::setZoom(float z) {
    zoomFactor = z;
    setProjection(fieldOfView, viewWidth, viewHeight, nearPlane, farPlane, nullptr);
}

void isCamera::setPerspective(bool on) {
    perspective = on;
    setProjection(fieldOfView, viewWidth, viewHeight, nearPlane, farPlane, nullptr);
}

// Orthographic example: an 800 by 600 view with zoom 0.5 gives half-extents 200 and 150, so x
// spans -200..200. A zero view height falls back to aspect 1 for perspective. The extra matrix is
// applied after the base projection.
void isCamera::updateProjection() {
    Mat4 base;
    if (perspective) {
        const float aspect = viewHeight != 0.0f ? viewWidth / viewHeight : 1.0f;
        base = Mat4::perspective(fieldOfView, aspect, nearPlane, farPlane);
    } else {
        const float hw = viewWidth * 0.5f * zoomFactor, hh = viewHeight * 0.5f * zoomFactor;
        base = Mat4::ortho(-hw, hw, -hh, hh, nearPlane, farPlane);
    }
    projection = additionalProjection * base;
}

void isCamera::lookAt(Vec3 focal, Vec3 up) {
    focalPoint = focal;
    viewUp = up;
    updateView();
    changed = true;
}

// Re-runs lookAt with the current focal point and view-up so the view matrix follows the new
// position.
void isCamera::setPosition3D(Vec3 p) {
    position = p;
    lookAt(focalPoint, viewUp);
}

// The frame's column 2 points backwards, so the direction of projection is its negation. The view
// rows are the frame axes, each with translation minus the axis dot the position; this holds only
// while the three axes stay orthonormal.
void isCamera::updateView() {
    cameraToWorld = lookAtFrame(position, focalPoint, viewUp);
    directionOfProjection = -cameraToWorld.column(2);
    distance = (focalPoint - position).length();
    // A frame is a rotation plus a translation: its inverse is exact without a general solve.
    const Vec3 r = cameraToWorld.column(0), u = cameraToWorld.column(1), b = cameraToWorld.column(2);
    Mat4 v;
    v.at(0, 0) = r.x; v.at(0, 1) = r.y; v.at(0, 2) = r.z; v.at(0, 3) = -r.dot(position);
    v.at(1, 0) = u.x; v.at(1, 1) = u.y; v.at(1, 2) = u.z; v.at(1, 3) = -u.dot(position);
    v.at(2, 0) = b.x; v.at(2, 1) = b.y; v.at(2, 2) = b.z; v.at(2, 3) = -b.dot(position);
    view = v;
    viewDirty = true;
}

// The two flips of y cancel, so s.y is used from the bottom-left origin as given. Example: width
// 800, x 400 gives NDC x 0; depth 0 maps to NDC -1 (near) and 1 to +1 (far). A non-invertible
// projection-view product returns the zero vector.
Vec3 isCamera::screenToWorld(Vec3 s) const {
    const float yFlipped = viewHeight - s.y;
    engine::Vec4 ndc(2.0f * s.x / viewWidth - 1.0f, 2.0f * (viewHeight - yFlipped) / viewHeight - 1.0f,
                     2.0f * s.z - 1.0f, 1.0f);
    Mat4 inv;
    if (!(projection * view).inverse(inv)) return {};
    engine::Vec4 w = inv * ndc;
    if (w.w != 0.0f) return {w.x / w.w, w.y / w.w, w.z / w.w};
    return {w.x, w.y, w.z};
}

// The reverse of screenToWorld: for an 800 by 600 view, NDC (0, 0) lands at pixel (400, 300) and
// depth 0.5.
Vec3 isCamera::worldToScreen(Vec3 p) const {
    engine::Vec4 c = (projection * view) * engine::Vec4(p.x, p.y, p.z, 1.0f);
    if (c.w != 0.0f) {
        c.x /= c.w;
        c.y /= c.w;
        c.z /= c.w;
    }
    return {(c.x + 1.0f) * 0.5f * viewWidth, (c.y + 1.0f) * 0.5f * viewHeight, (c.z + 1.0f) * 0.5f};
}

// Both ends come from screenToWorld at depths 0 and 1, so the origin lies on the near plane.
void isCamera::pickRay(engine::Vec2 s, Vec3& origin, Vec3& direction) const {
    Vec3 a = screenToWorld({s.x, s.y, 0.0f});
    Vec3 b = screenToWorld({s.x, s.y, 1.0f});
    origin = a;
    direction = (b - a).normalized();
}

Vec3 isCamera::worldToView(Vec3 p) const { return view.transformPoint(p); }

namespace {
// Extents in x and y of four points in view space, each coordinate clamped to +-99999.
void viewExtents(const isCamera& cam, const Vec3 corners[4], float& ex, float& ey) {
    // The ±1e30 starts let the first corner set both bounds; the clamp keeps far-off view
    // coordinates finite before subtracting.
    float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f;
    for (int i = 0; i < 4; ++i) {
        Vec3 v = cam.worldToView(corners[i]);
        const float x = std::clamp(v.x, -99999.0f, 99999.0f), y = std::clamp(v.y, -99999.0f, 99999.0f);
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    ex = maxX - minX;
    ey = maxY - minY;
}
}  // namespace

// Compares aspects to find the limiting side. Example: view 800 by 600, quad 200 by 300: 1.33 >
// 0.67, so zoom = 300 / 600 = 0.5, giving an orthographic half-height of 600 × 0.5 × 0.5 = 150,
// half the quad.
float isCamera::zoomToFit(const Vec3 corners[4]) const {
    float ex, ey;
    viewExtents(*this, corners, ex, ey);
    if (ex < 0.5f || ey < 0.5f || perspective) return 1.0f;
    if (viewWidth / viewHeight > ex / ey) return ey / viewHeight;
    return ex / viewWidth;
}

// Orthographic: the mid depth, e.g. near 1 and far 1000 give 500.5. Perspective: d = half-size /
// tan(fov / 2), with fov in degrees; fov 60 and half-height 100 give about 173. The result is kept
// one unit inside the clip planes.
float isCamera::distanceToFit(const Vec3 corners[4]) const {
    if (!perspective) return (farPlane - nearPlane) / 2.0f + nearPlane;
    float ex, ey;
    viewExtents(*this, corners, ex, ey);
    const float aspect = viewWidth / viewHeight;
    const float h = (ey > 0.0f && aspect > ex / ey) ? ey / 2.0f : ex / 2.0f / aspect;
    const float d = h / std::tan(fieldOfView * kPi / 360.0f);
    if (d > farPlane) return farPlane - 1.0f;
    if (d < nearPlane) return nearPlane + 1.0f;
    return d;
}

// Moves p along the direction of projection onto the plane through the focal point; dividing by
// n·n means n need not be unit length.
Vec3 isCamera::projectOnFocalPlane(Vec3 p) const {
    const Vec3 n = directionOfProjection;
    const float nn = n.dot(n);
    if (nn == 0.0f) return p;
    return p + n * ((focalPoint.dot(n) - p.dot(n)) / nn);
}

}  // namespace isImageSDK
