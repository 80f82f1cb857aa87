// The five measurement kinds.
//   ROILine     handles 0 start, 1 end; valid when at least 0.05 mm long.
//   ROIAngle    handles 0 vertex, 1 and 2 arm ends; valid when both arms are 0.05 mm long.
//   ROIPoint    handle 0; always valid.
//   ROICircle   handles 0 centre, 1 rim; picking turns the rim towards the pick ray; moving
//               the centre moves the whole circle; valid when the radius exceeds 0.05 mm.
//   ROIPolygon  one handle a vertex; valid with 3 or more vertices (with exactly 3, no two
//               closer than 0.05 mm).
// Picking chooses the nearest handle; on a tie the lower handle index wins.
#pragma once

#include "imaging/roi/ROIData.h"

#include <vector>

namespace isImageSDK {

template <class T>
T* createROIKind() {
    auto* r = new T();
    if (!r->init()) {
        r->release();
        return nullptr;
    }
    return r;
}

class ROILine : public ROIData {
public:
    static ROILine* create() { return createROIKind<ROILine>(); }  // count 1
    bool init() override;
    isROIHit hitTest(engine::Vec3 origin, engine::Vec3 direction) override;
    void setPoint(int32_t handle, engine::Vec3 p) override;
    int32_t pointCount() const override { return 2; }
    engine::Vec3 getPoint(int32_t handle) const override;
    bool isValid() const override;
    void copyTo(ROIData* target) const override;
    float length() const { return (end - start).length(); }

    engine::Vec3 start, end;
};

class ROIAngle : public ROIData {
public:
    static ROIAngle* create() { return createROIKind<ROIAngle>(); }
    bool init() override;
    isROIHit hitTest(engine::Vec3 origin, engine::Vec3 direction) override;
    void setPoint(int32_t handle, engine::Vec3 p) override;
    int32_t pointCount() const override { return 3; }
    engine::Vec3 getPoint(int32_t handle) const override;
    bool isValid() const override;
    void copyTo(ROIData* target) const override;
    // Angle between the arms, in degrees.
    float degrees() const;

    engine::Vec3 points[3];
};

class ROIPoint : public ROIData {
public:
    static ROIPoint* create() { return createROIKind<ROIPoint>(); }
    bool init() override;
    isROIHit hitTest(engine::Vec3 origin, engine::Vec3 direction) override;
    void setPoint(int32_t handle, engine::Vec3 p) override { position = p; }
    int32_t pointCount() const override { return 1; }
    engine::Vec3 getPoint(int32_t handle) const override { return position; }
    void copyTo(ROIData* target) const override;

    engine::Vec3 position;
};

class ROICircle : public ROIData {
public:
    static ROICircle* create() { return createROIKind<ROICircle>(); }
    bool init() override;
    isROIHit hitTest(engine::Vec3 origin, engine::Vec3 direction) override;
    void setPoint(int32_t handle, engine::Vec3 p) override;
    int32_t pointCount() const override { return 2; }
    engine::Vec3 getPoint(int32_t handle) const override { return handle == 0 ? centre : rim; }
    bool isValid() const override { return radius() > kROIMinSize; }
    void copyTo(ROIData* target) const override;
    float radius() const { return (rim - centre).length(); }

    engine::Vec3 centre, rim;
};

class ROIPolygon : public ROIData {
public:
    static ROIPolygon* create() { return createROIKind<ROIPolygon>(); }
    bool init() override;
    isROIHit hitTest(engine::Vec3 origin, engine::Vec3 direction) override;
    void setPoint(int32_t handle, engine::Vec3 p) override;
    int32_t pointCount() const override { return static_cast<int32_t>(vertices.size()); }
    engine::Vec3 getPoint(int32_t handle) const override;
    bool isValid() const override;
    void copyTo(ROIData* target) const override;
    void addVertex(engine::Vec3 p) { vertices.push_back(p); }

    std::vector<engine::Vec3> vertices;
};

}  // namespace isImageSDK
