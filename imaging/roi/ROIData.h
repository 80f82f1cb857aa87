// A measurement drawn on a 2D image: the geometry record every kind shares.
//
// Kinds: 1 line, 2 angle, 3 point, 4 circle, 5 polygon (ROILine, ROIAngle, ROIPoint,
// ROICircle, ROIPolygon). Points are world millimetres. Each kind answers picking of its
// nearest handle against a pick ray, moving a handle, validity (0.05 mm is the least usable
// size) and copying. `viewKey` ties the measurement to one image of one series in one
// plane orientation (roiViewKey).
#pragma once

#include "engine/Math.h"
#include "imaging/data/isObject.h"

#include <string>

namespace isImageSDK {

enum isROIKind : int32_t { kROILine = 1, kROIAngle = 2, kROIPoint = 3, kROICircle = 4, kROIPolygon = 5 };

// The least usable size of a measurement, in mm.
constexpr float kROIMinSize = 0.05f;

// Result of picking: the distance from the ray to the chosen handle and its index.
struct isROIHit {
    float distance = 99999.0f;
    int32_t handle = -1;
};

class ROIData : public isObject {
public:
    bool init() override;
    // The nearest handle to the pick ray (origin, direction).
    virtual isROIHit hitTest(engine::Vec3 origin, engine::Vec3 direction) { return {}; }
    virtual void setPoint(int32_t handle, engine::Vec3 p) {}
    virtual int32_t pointCount() const { return 0; }
    virtual engine::Vec3 getPoint(int32_t handle) const { return {}; }
    virtual bool isValid() const { return true; }
    // Copies kind, viewKey, colour and label.
    virtual void copyCommon(ROIData* target) const;
    // copyCommon plus every point; target must be of the same kind.
    virtual void copyTo(ROIData* target) const {}
    // A new object of the same kind with the same values (count 1), or null.
    ROIData* clone() const;

    int32_t kind = 0;
    int32_t viewKey = 0;
    float colour[4] = {0, 1, 0, 1};
    std::string label;
};

// Distance from a point to the ray through a with direction d (double precision).
float distanceToRay(engine::Vec3 p, engine::Vec3 a, engine::Vec3 d);

// The key of the image a measurement belongs to: FNV-1a of "label,orientation,slice"
// folded to 32 bits.
int32_t roiViewKey(const std::string& seriesLabel, int32_t orientation, int32_t sliceIndex);

// A new, initialised measurement of a kind code (count 1), or null for an unknown code.
ROIData* createROI(int32_t kind);

}  // namespace isImageSDK
