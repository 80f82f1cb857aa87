/*
 * Checks the geometry helpers on fixed inputs. Patient position codes (posture 0–3, head/feet 0–1)
 * map a patient-space point into world space, and `sliceMatrix` applies the same mapping to the
 * row, column and normal directions and the origin. It also covers backslash-separated number
 * parsing, partial date/time parsing that leaves fields alone on bad input, and line, plane,
 * Euler, rotation and look-at math.
 */
#include "imaging/data/isGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace isImageSDK;
using engine::Vec3;

namespace {

// Compares each component separately within `tol`, so one failing axis is reported on its own.
void expectVec(Vec3 a, Vec3 b, float tol = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// For head-first supine, (1,2,3) becomes (1,3,-2): x is kept, world y takes patient z, and world z
// takes minus patient y; feet-first additionally negates x and y, giving (-1,-3,-2).
TEST(PatientToWorld, EveryPatientPosition) {
    struct Case {
        const char* name;
        int posture, headFeet;
        Vec3 expect;  // for (1, 2, 3)
    } cases[] = {
        {"HFS", 0, 0, {1, 3, -2}},   {"HFP", 1, 0, {-1, 3, 2}},   {"HFDR", 2, 0, {2, 3, 1}},
        {"HFDL", 3, 0, {-2, 3, -1}}, {"FFS", 0, 1, {-1, -3, -2}}, {"FFP", 1, 1, {1, -3, 2}},
        {"FFDR", 2, 1, {-2, -3, 1}}, {"FFDL", 3, 1, {2, -3, -1}}, {"unknown", 0, 2, {1, 3, -2}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectVec(patientToWorld(c.posture, c.headFeet, {1, 2, 3}), c.expect);
    }
}

TEST(PatientToWorld, FeetFirstSupineSliceMatrix) {
    // With posture 0 and head/feet 1, the row (1,0,0) maps to (-1,0,0), the column (0,1,0) to
    // (0,0,-1), and the normal (0,0,1) to (0,-1,0). The origin (10,20,30) maps the same way to
    // (-10,-30,-20).
    engine::Mat4 m = sliceMatrix(0, 1, {1, 0, 0}, {0, 1, 0}, {10, 20, 30});
    expectVec(m.column(0), {-1, 0, 0});
    expectVec(m.column(1), {0, 0, -1});
    expectVec(m.column(2), {0, -1, 0});
    expectVec(m.column(3), {-10, -30, -20});
    EXPECT_EQ(m.at(3, 3), 1.0f);
}

TEST(Parsers, ValuesAndDates) {
    // Spaces around a value and exponent notation are accepted, so " 3 " gives 3 and "-1.25e1"
    // gives -12.5.
    auto v = parseValues("0.5\\-1.25e1\\ 3 ", 3);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_DOUBLE_EQ(v[1], -12.5);
    EXPECT_DOUBLE_EQ(v[2], 3);
    // One unparsable field empties the whole result instead of returning the fields before it.
    EXPECT_TRUE(parseValues("1\\abc", 2).empty());
    EXPECT_TRUE(parseValues("", 1).empty());
    EXPECT_EQ(parseValues("1\\2", 3).size(), 2u);  // callers treat the wrong count as absent

    isDateTime t;
    // Hour is preset so the check shows that mode 1 sets only the date and leaves the time fields
    // as they were.
    t.hour = 9;
    parseDateTime(t, "20141103", 1);
    EXPECT_EQ(t.year, 2014);
    EXPECT_EQ(t.month, 11);
    EXPECT_EQ(t.day, 3);
    EXPECT_EQ(t.hour, 9);
    // Mode 2 reads a time of day and mode 3 a combined date and time.
    parseDateTime(t, "235959", 2);
    EXPECT_EQ(t.second, 59);
    parseDateTime(t, "20200102030405", 3);
    EXPECT_EQ(t.year, 2020);
    EXPECT_EQ(t.minute, 4);
    isDateTime before = t;
    parseDateTime(t, "2020x1", 1);  // malformed: unchanged
    EXPECT_EQ(t.year, before.year);
}

TEST(Geometry, LinesPlanesAndFrames) {
    // The line direction (2,0,0) need not be unit length; (0,5,0) lies 5 away from the x axis.
    EXPECT_NEAR(pointLineDistance({0, 5, 0}, {0, 0, 0}, {2, 0, 0}), 5.0f, 1e-6);
    expectVec(projectOntoLine({3, 5, 0}, {0, 0, 0}, {2, 0, 0}), {3, 0, 0});
    expectVec(intersectLinePlane({0, 0, 0}, {0, 0, 2}, {0, 0, 1}, 10.0), {0, 0, 10});

    // Euler angles survive a round trip through the matrix.
    engine::Mat4 m = matrixFromEuler({1, 2, 3}, 30, -20, 45);
    expectVec(eulerFromMatrix(m), {30, -20, 45}, 1e-3f);
    expectVec(m.column(3), {1, 2, 3});

    // A quarter turn about x carries +y onto +z, and about y carries +z onto +x.
    engine::Mat4 rx = rotationX(kPi / 2);
    expectVec(rx.transformVector({0, 1, 0}), {0, 0, 1});
    engine::Mat4 ry = rotationY(kPi / 2);
    expectVec(ry.transformVector({0, 0, 1}), {1, 0, 0});

    // Looking from (0,0,10) at the origin puts the frame's z axis back towards the eye, (0,0,1),
    // with the eye as the origin.
    engine::Mat4 f = lookAtFrame({0, 0, 10}, {0, 0, 0}, {0, 1, 0});
    expectVec(f.column(0), {1, 0, 0});
    expectVec(f.column(1), {0, 1, 0});
    expectVec(f.column(2), {0, 0, 1});
    expectVec(f.column(3), {0, 0, 10});
}

}  // namespace
