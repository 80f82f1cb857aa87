/*
 * Implements the record shared by every measurement kind: init defaults, copying of the common
 * fields, cloning through the kind factory, the ray distance used for picking, and view keys.
 */
#include "imaging/roi/ROIData.h"

#include "framework/NSText.h"
#include "imaging/roi/ROIShapes.h"

#include <cmath>

namespace isImageSDK {

bool ROIData::init() {
    isObject::init();
    kind = 0;
    viewKey = 0;
    colour[0] = 0;
    colour[1] = 1;
    // The colour is reset to the same values as the field's initialiser, so a re-initialised
    // object matches a new one.
    colour[2] = 0;
    colour[3] = 1;
    label.clear();
    return true;
}

void ROIData::copyCommon(ROIData* target) const {
    if (!target) return;
    target->kind = kind;
    target->viewKey = viewKey;
    for (int i = 0; i < 4; ++i) target->colour[i] = colour[i];
    target->label = label;
}

ROIData* ROIData::clone() const {
    // The factory picks the class from the kind code, and copyTo then fills it, so the base kind 0
    // gives null.
    ROIData* copy = createROI(kind);
    if (copy) copyTo(copy);
    return copy;
}

float distanceToRay(engine::Vec3 p, engine::Vec3 a, engine::Vec3 d) {
    const double dd = static_cast<double>(d.x) * d.x + static_cast<double>(d.y) * d.y + static_cast<double>(d.z) * d.z;
    const double px = static_cast<double>(p.x) - a.x, py = static_cast<double>(p.y) - a.y,
                 pz = static_cast<double>(p.z) - a.z;
    // t projects p onto the line and is not clamped, so the whole line is measured. With a zero
    // direction, t is 0 and the distance is to a. For example, a (0,0,0), d (0,0,2) and p (3,0,4)
    // give t 2, foot (0,0,4) and distance 3.
    const double t = dd > 0 ? (px * d.x + py * d.y + pz * d.z) / dd : 0.0;
    const double fx = a.x + t * d.x - p.x, fy = a.y + t * d.y - p.y, fz = a.z + t * d.z - p.z;
    return static_cast<float>(std::sqrt(fx * fx + fy * fy + fz * fz));
}

int32_t roiViewKey(const std::string& seriesLabel, int32_t orientation, int32_t sliceIndex) {
    // The same label, orientation and slice always format to the same text and so give the same
    // key.
    return static_cast<int32_t>(NSUI::fileKey(NSUI::formatText("%s,%i,%i", seriesLabel.c_str(), orientation, sliceIndex)));
}

ROIData* createROI(int32_t kind) {
    switch (kind) {
        case kROILine: return ROILine::create();
        case kROIAngle: return ROIAngle::create();
        case kROIPoint: return ROIPoint::create();
        case kROICircle: return ROICircle::create();
        case kROIPolygon: return ROIPolygon::create();
        default: return nullptr;
    }
}

}  // namespace isImageSDK
