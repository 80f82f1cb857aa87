/*
 * Implements handle picking, handle access, validity and copying for the five measurement kinds.
 * Picking mostly measures each handle against the pick ray with distanceToRay and keeps the
 * nearest. The circle instead measures how close the ray comes to its centre, and it moves its rim
 * as it does so. copyTo writes only into a target with the same kind code, checked by sameKind,
 * and does nothing otherwise. Each init resets the common fields through ROIData::init before
 * setting its own kind code.
 */
#include "imaging/roi/ROIShapes.h"

#include <cmath>

namespace isImageSDK {

namespace {

// The first nearest of a list of points to the ray.
isROIHit nearestHandle(const engine::Vec3* pts, int n, engine::Vec3 origin, engine::Vec3 dir) {
    isROIHit hit;
    for (int i = 0; i < n; ++i) {
        const float d = distanceToRay(pts[i], origin, dir);
        // handle < 0 takes the first point whatever its distance. The strict < keeps the lower
        // index on a tie.
        if (hit.handle < 0 || d < hit.distance) {
            hit.distance = d;
            hit.handle = i;
        }
    }
    return hit;
}

template <class T>
T* sameKind(ROIData* target, int32_t kind) {
    // The cast relies on the kind code, which each subclass's init sets to its own value.
    return target && target->kind == kind ? static_cast<T*>(target) : nullptr;
}

}  // namespace

// Line.
bool ROILine::init() {
    ROIData::init();
    kind = kROILine;
    start = end = {};
    return true;
}
isROIHit ROILine::hitTest(engine::Vec3 origin, engine::Vec3 direction) {
    const engine::Vec3 pts[2] = {start, end};
    return nearestHandle(pts, 2, origin, direction);
}
// Any handle other than 0 moves the end; for example, handle 5 sets end.
void ROILine::setPoint(int32_t handle, engine::Vec3 p) { (handle == 0 ? start : end) = p; }
engine::Vec3 ROILine::getPoint(int32_t handle) const { return handle == 0 ? start : end; }
bool ROILine::isValid() const { return length() >= kROIMinSize; }
void ROILine::copyTo(ROIData* target) const {
    if (auto* t = sameKind<ROILine>(target, kind)) {
        copyCommon(t);
        t->start = start;
        t->end = end;
    }
}

// Angle.
bool ROIAngle::init() {
    ROIData::init();
    kind = kROIAngle;
    points[0] = points[1] = points[2] = {};
    return true;
}
isROIHit ROIAngle::hitTest(engine::Vec3 origin, engine::Vec3 direction) {
    return nearestHandle(points, 3, origin, direction);
}
void ROIAngle::setPoint(int32_t handle, engine::Vec3 p) {
    // Out-of-range handles are ignored here, and getPoint returns a zero vector for them.
    if (handle >= 0 && handle < 3) points[handle] = p;
}
engine::Vec3 ROIAngle::getPoint(int32_t handle) const { return handle >= 0 && handle < 3 ? points[handle] : engine::Vec3(); }
bool ROIAngle::isValid() const {
    return (points[1] - points[0]).length() >= kROIMinSize && (points[2] - points[0]).length() >= kROIMinSize;
}
float ROIAngle::degrees() const {
    const engine::Vec3 a = points[1] - points[0], b = points[2] - points[0];
    const double la = a.length(), lb = b.length();
    // A zero-length arm gives 0 degrees instead of dividing by zero.
    if (la <= 0 || lb <= 0) return 0;
    double c = a.dot(b) / (la * lb);
    // Rounding can push the cosine just past plus or minus 1, where acos would give NaN.
    // Perpendicular arms give c 0 and 90 degrees.
    c = c > 1 ? 1 : (c < -1 ? -1 : c);
    return static_cast<float>(std::acos(c) * 180.0 / 3.1415926);
}
void ROIAngle::copyTo(ROIData* target) const {
    if (auto* t = sameKind<ROIAngle>(target, kind)) {
        copyCommon(t);
        for (int i = 0; i < 3; ++i) t->points[i] = points[i];
    }
}

// Point.
bool ROIPoint::init() {
    ROIData::init();
    kind = kROIPoint;
    position = {};
    return true;
}
isROIHit ROIPoint::hitTest(engine::Vec3 origin, engine::Vec3 direction) {
    return {distanceToRay(position, origin, direction), 0};
}
void ROIPoint::copyTo(ROIData* target) const {
    if (auto* t = sameKind<ROIPoint>(target, kind)) {
        copyCommon(t);
        t->position = position;
    }
}

// Circle.
bool ROICircle::init() {
    ROIData::init();
    kind = kROICircle;
    centre = rim = {};
    return true;
}
isROIHit ROICircle::hitTest(engine::Vec3 origin, engine::Vec3 direction) {
    const float r = radius();
    // foot is the point on the pick line nearest the centre. A zero direction gives t 0, so foot
    // is the origin.
    const double dd = static_cast<double>(direction.dot(direction));
    const double t = dd > 0 ? static_cast<double>((centre - origin).dot(direction)) / dd : 0.0;
    const engine::Vec3 foot = origin + direction * static_cast<float>(t);
    const engine::Vec3 toFoot = foot - centre;
    const float l = toFoot.length();
    // Every pick, not only a chosen one, turns the rim to face the foot while keeping the radius.
    // The turn is skipped within 0.01 mm of the centre, where there is no direction.
    if (l >= 0.01f) rim = centre + toFoot * (r / l);
    // With r 10: l 4 picks the centre at distance 0, l 7 picks the rim at distance 3, and l 12
    // picks the rim at distance 2.
    if (l < r / 2) return {0.0f, 0};
    if (l < r) return {r - l, 1};
    return {l - r, 1};
}
void ROICircle::setPoint(int32_t handle, engine::Vec3 p) {
    if (handle == 1) {
        rim = p;
    } else if (handle == 0) {
        // The rim moves by the same offset as the centre, so the radius is kept. Handles other
        // than 0 and 1 are ignored.
        rim += p - centre;
        centre = p;
    }
}
void ROICircle::copyTo(ROIData* target) const {
    if (auto* t = sameKind<ROICircle>(target, kind)) {
        copyCommon(t);
        t->centre = centre;
        t->rim = rim;
    }
}

// Polygon.
bool ROIPolygon::init() {
    ROIData::init();
    kind = kROIPolygon;
    vertices.clear();
    return true;
}
isROIHit ROIPolygon::hitTest(engine::Vec3 origin, engine::Vec3 direction) {
    isROIHit hit;  // 99999, handle -1 when there is no vertex
    for (size_t i = 0; i < vertices.size(); ++i) {
        const float d = distanceToRay(vertices[i], origin, direction);
        // Unlike nearestHandle, a vertex 99999 mm or more away is never chosen. Ties keep the
        // lower index.
        if (d < hit.distance) {
            hit.distance = d;
            hit.handle = static_cast<int32_t>(i);
        }
    }
    return hit;
}
void ROIPolygon::setPoint(int32_t handle, engine::Vec3 p) {
    if (handle >= 0 && handle < static_cast<int32_t>(vertices.size())) vertices[static_cast<size_t>(handle)] = p;
}
engine::Vec3 ROIPolygon::getPoint(int32_t handle) const {
    return handle >= 0 && handle < static_cast<int32_t>(vertices.size()) ? vertices[static_cast<size_t>(handle)]
                                                                          : engine::Vec3();
}
bool ROIPolygon::isValid() const {
    if (vertices.size() < 3) return false;
    // Four or more vertices are valid without any distance check.
    if (vertices.size() > 3) return true;
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if ((vertices[static_cast<size_t>(i)] - vertices[static_cast<size_t>(j)]).length() < kROIMinSize) return false;
    return true;
}
void ROIPolygon::copyTo(ROIData* target) const {
    if (auto* t = sameKind<ROIPolygon>(target, kind)) {
        copyCommon(t);
        t->vertices = vertices;
    }
}

}  // namespace isImageSDK
