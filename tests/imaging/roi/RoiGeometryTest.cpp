/*
 * Tests the geometry of the measurement shapes and the manager that keeps them. Each shape is made
 * through its create() and held in a RefPtr. The tests then check validity thresholds, which
 * handle a downward pick ray selects and how far away it lands, the circle's rim turning towards a
 * pick, and copying between shapes. The view key that groups measurements is recomputed by hand
 * and compared, and the shared isROIManager is cleared, filled, queried by key and destroyed in
 * turn.
 */
#include "framework/NSText.h"
#include "imaging/roi/ROIShapes.h"
#include "imaging/roi/isROIManager.h"

#include <gtest/gtest.h>

using namespace isImageSDK;
using engine::Vec3;

namespace {
template <class T>
engine::RefPtr<T> make() {
    return engine::RefPtr<T>(T::create(), true);
}
// A pick ray straight down the z axis through (x, y).
const Vec3 kDown(0, 0, -1);
Vec3 above(float x, float y) { return Vec3(x, y, 50); }
}  // namespace

TEST(RoiGeometry, Validity) {
    auto line = make<ROILine>();
    // The start is left unchanged, so the length threshold lies between an end 0.049 and 0.05
    // away.
    line->end = Vec3(0.049f, 0, 0);
    EXPECT_FALSE(line->isValid());
    line->end = Vec3(0.05f, 0, 0);
    EXPECT_TRUE(line->isValid());

    auto angle = make<ROIAngle>();
    angle->points[2] = Vec3(10, 0, 0);  // first arm of length 0
    EXPECT_FALSE(angle->isValid());
    angle->points[1] = Vec3(0, 10, 0);
    EXPECT_TRUE(angle->isValid());
    EXPECT_NEAR(angle->degrees(), 90.0f, 1e-3f);

    auto circle = make<ROICircle>();
    // A rim 0.05 from the centre is still too small; 0.06 is enough.
    circle->rim = Vec3(0.05f, 0, 0);
    EXPECT_FALSE(circle->isValid());
    circle->rim = Vec3(0.06f, 0, 0);
    EXPECT_TRUE(circle->isValid());

    auto poly = make<ROIPolygon>();
    poly->addVertex(Vec3(0, 0, 0));
    poly->addVertex(Vec3(10, 0, 0));
    EXPECT_FALSE(poly->isValid());
    // A repeated vertex adds no extent, so three points with one duplicate are still invalid.
    poly->addVertex(Vec3(10, 0, 0));  // coincides with the second
    EXPECT_FALSE(poly->isValid());
    poly->addVertex(Vec3(0, 10, 0));
    EXPECT_TRUE(poly->isValid());
    EXPECT_TRUE(make<ROIPoint>()->isValid());
}

TEST(RoiGeometry, PickingChoosesTheNearestHandle) {
    auto line = make<ROILine>();
    line->start = Vec3(0, 0, 0);
    line->end = Vec3(10, 0, 0);
    // (2, 1) is nearer the start (0, 0) than the end; (9, 0) lies 1 from the end at (10, 0).
    EXPECT_EQ(line->hitTest(above(2, 1), kDown).handle, 0);
    isROIHit h = line->hitTest(above(9, 0), kDown);
    EXPECT_EQ(h.handle, 1);
    EXPECT_NEAR(h.distance, 1.0f, 1e-5f);

    auto angle = make<ROIAngle>();
    angle->points[0] = Vec3(0, 0, 0);
    angle->points[1] = Vec3(10, 0, 0);
    angle->points[2] = Vec3(0, 10, 0);
    // (6, 4) is 5.66 from vertex 1 at (10, 0), 7.21 from vertex 0 and 8.49 from vertex 2, so the
    // nearest vertex wins even away from both arms.
    struct { Vec3 at; int handle; } picks[] = {{Vec3(1, 1, 0), 0}, {Vec3(8, 1, 0), 1}, {Vec3(1, 8, 0), 2}, {Vec3(6, 4, 0), 1}};
    for (auto p : picks) EXPECT_EQ(angle->hitTest(above(p.at.x, p.at.y), kDown).handle, p.handle) << p.at.x << "," << p.at.y;

    auto poly = make<ROIPolygon>();
    EXPECT_EQ(poly->hitTest(above(0, 0), kDown).handle, -1);
    // Vertices 1 and 3 coincide at (10, 0).
    for (Vec3 v : {Vec3(0, 0, 0), Vec3(10, 0, 0), Vec3(10, 10, 0), Vec3(10, 0, 0)}) poly->addVertex(v);
    h = poly->hitTest(above(9, 1), kDown);
    EXPECT_EQ(h.handle, 1);  // the first of two equally near vertices
    EXPECT_EQ(poly->hitTest(above(9, 9), kDown).handle, 2);
}

TEST(RoiGeometry, CirclePickTurnsTheRimTowardsThePick) {
    struct Case {
        float at;  // distance of the pick from the centre, in radii
        int handle;
        float distance;  // in radii
    } cases[] = {{0.4f, 0, 0.0f}, {0.8f, 1, 0.2f}, {1.5f, 1, 0.5f}};
    for (const Case& c : cases) {
        auto circle = make<ROICircle>();
        circle->centre = Vec3(5, 5, 0);
        circle->rim = Vec3(15, 5, 0);  // radius 10
        // At 0.4 radii the centre is taken with distance 0; at 0.8 and 1.5 radii the rim is taken,
        // 2 and 5 away. In every case the pick also turns the rim to (5, 15), towards the pick,
        // keeping the radius 10, so hitTest changes the circle.
        const isROIHit h = circle->hitTest(above(5, 5 + c.at * 10), kDown);
        EXPECT_EQ(h.handle, c.handle) << c.at;
        EXPECT_NEAR(h.distance, c.distance * 10, 1e-4f) << c.at;
        EXPECT_NEAR(circle->rim.x, 5, 1e-4f);
        EXPECT_NEAR(circle->rim.y, 15, 1e-4f);
        EXPECT_NEAR(circle->radius(), 10, 1e-4f);
    }
    auto circle = make<ROICircle>();
    circle->centre = Vec3(1, 2, 3);
    circle->rim = Vec3(4, 2, 3);
    // Moving the centre by 5 in x carries the rim along, from (4, 2, 3) to (9, 2, 3); setting the
    // rim alone changes the radius, here to 5.
    circle->setPoint(0, Vec3(6, 2, 3));
    EXPECT_EQ(circle->rim, Vec3(9, 2, 3));
    EXPECT_NEAR(circle->radius(), 3, 1e-5f);
    circle->setPoint(1, Vec3(6, 7, 3));
    EXPECT_NEAR(circle->radius(), 5, 1e-5f);
}

TEST(RoiGeometry, CopiesAndViewKeys) {
    auto poly = make<ROIPolygon>();
    poly->viewKey = 77;
    poly->label = "x";
    poly->colour[0] = 1;
    poly->addVertex(Vec3(1, 2, 3));
    poly->addVertex(Vec3(4, 5, 6));
    // The clone carries the kind, view key, label, colour and points of the source.
    engine::RefPtr<ROIData> copy(poly->clone(), true);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->kind, kROIPolygon);
    EXPECT_EQ(copy->viewKey, 77);
    EXPECT_EQ(copy->label, "x");
    EXPECT_EQ(copy->colour[0], 1.0f);
    ASSERT_EQ(copy->pointCount(), 2);
    EXPECT_EQ(copy->getPoint(1), Vec3(4, 5, 6));
    // Copying into another kind changes nothing.
    auto line = make<ROILine>();
    poly->copyTo(line.get());
    EXPECT_EQ(line->kind, kROILine);
    EXPECT_EQ(line->viewKey, 0);
    EXPECT_EQ(createROI(9), nullptr);

    // The key is FNV-1a 64 of "label,orientation,index" folded to 32 bits.
    uint64_t h = 0xcbf29ce484222325ull;
    for (char c : std::string("S1,3,1,10")) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    // Only the low 32 bits of each side are compared; another orientation must give another key.
    EXPECT_EQ(static_cast<uint32_t>(roiViewKey("S1,3", 1, 10)), static_cast<uint32_t>(h ^ (h >> 32)));
    EXPECT_NE(roiViewKey("S1,3", 1, 10), roiViewKey("S1,3", 2, 10));
}

TEST(RoiGeometry, ManagerKeepsMeasurementsByView) {
    isROIManager* m = isROIManager::getInstance();
    // The manager is one shared instance, so it is emptied first to drop whatever earlier tests
    // left.
    m->clear();
    const int32_t k10 = roiViewKey("A,1", 0, 10), k11 = roiViewKey("A,1", 0, 11);
    auto a = make<ROIPoint>();
    auto b = make<ROILine>();
    auto c = make<ROICircle>();
    a->viewKey = b->viewKey = k10;
    c->viewKey = roiViewKey("A,1", 1, 10);
    m->add(a.get());
    m->add(a.get());  // listed once
    m->add(b.get());
    m->add(c.get());
    // Two references: the local RefPtr and the manager's single retain, despite the second add.
    EXPECT_EQ(a->getReferenceCount(), 2);
    EXPECT_EQ(m->find(k10).size(), 2u);
    EXPECT_TRUE(m->find(k11).empty());
    EXPECT_EQ(m->find(c->viewKey).size(), 1u);
    m->remove(a.get());
    EXPECT_EQ(a->getReferenceCount(), 1);
    EXPECT_EQ(m->find(k10).size(), 1u);
    // Destroying the instance releases what it still held, leaving b with the local reference
    // alone.
    isROIManager::destroyInstance();
    EXPECT_EQ(b->getReferenceCount(), 1);
}
